"""Starts the built demo service on an ephemeral loopback port for one test module."""
import argparse
import base64
import os
import select
import subprocess
import sys
import time

CONTRACT_NS = "urn:QuorWebServiceIntf-IQuorWebService"
SOAP_PATH = "/webserviceQUOR2/QUOR2.dll/soap/IQuorWebService"
WSDL_PATH = "/webserviceQUOR2/QUOR2.dll/wsdl/IQuorWebService"
ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"


class DemoService:
    def __init__(self, program):
        self.program = program
        self.process = None
        self.host = None
        self.port = None

    def start(self, timeout=30.0, extra_args=()):
        self.process = subprocess.Popen([self.program, "--listen", "127.0.0.1:0", *extra_args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + timeout
        line = b""
        # Wait for the "listening on" line, not for a fixed time.
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                self.stop()
                raise RuntimeError("the demo service did not report its address in time")
            chunk = os.read(self.process.stdout.fileno(), 1)
            if not chunk:
                err = self.process.stderr.read().decode(errors="replace")
                raise RuntimeError("the demo service ended before listening: " + err)
            line += chunk
        text = line.decode().strip()
        prefix = "listening on http://"
        if not text.startswith(prefix):
            self.stop()
            raise RuntimeError("unexpected first line: " + text)
        self.host, port = text[len(prefix):].rsplit(":", 1)
        self.port = int(port)
        if self.host != "127.0.0.1" or self.port <= 0:
            self.stop()
            raise RuntimeError("the service must listen on 127.0.0.1 with a real port: " + text)

    def stop(self):
        """Stops the service; returns its exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.terminate()
        try:
            status = self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        self.process = None
        return status

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.port

    @property
    def soap_url(self):
        return self.base + SOAP_PATH

    @property
    def wsdl_url(self):
        return self.base + WSDL_PATH


def envelope(operation, params, namespace=CONTRACT_NS, env_ns=ENV_NS):
    """A request envelope as the client writes it; params is [(name, xsd type, text)]."""
    args = "".join('<%s xsi:type="xsd:%s">%s</%s>' % (n, t, v, n) for n, t, v in params)
    return ('<?xml version="1.0"?>'
            '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/">'
            '<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">'
            '<NS1:%s xmlns:NS1="%s">%s</NS1:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (env_ns, operation, namespace, args, operation)).encode("utf-8")


def cp936(payload_base64):
    return base64.b64decode(payload_base64, validate=True).decode("cp936")


def service_program_and_rest():
    """Reads --service PATH from the command line; the rest goes to unittest."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--service", required=True)
    known, rest = parser.parse_known_args()
    return known.service, [sys.argv[0]] + rest
