"""Hostile clients against the demo service on loopback: oversized and endless requests,
slow and idle connections, more connections than the caps, and XML built to be costly.
After each, a normal call gets its right answer. Every case is bounded in bytes and time."""
import select
import socket
import subprocess
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from demo_service import (CONTRACT_NS, ENV_NS, SOAP_PATH, DemoService, envelope, service_program_and_rest)

PROGRAM = None
COUNT_11 = envelope("ws_quor_GetCount", [("iKindBH", "int", "11")])


def rss_kb(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for process %d" % (field, pid))


def head(path=SOAP_PATH, extra=(), method="POST"):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1", "Content-Type: text/xml; charset=utf-8"]
    lines += list(extra)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_replies(sock, count, timeout=20.0):
    """Reads `count` replies (status, headers, body) in turn from a raw socket; the status
    is None when the connection ends before a status line."""
    sock.settimeout(timeout)
    data = b""
    replies = []

    def more():
        try:
            return sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            return b""

    while len(replies) < count:
        while b"\r\n\r\n" not in data:
            chunk = more()
            if not chunk:
                return replies + [(None, {}, data)]
            data += chunk
        head_text, _, data = data.partition(b"\r\n\r\n")
        lines = head_text.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
        length = 0 if status == 100 else int(headers.get("content-length", "0"))
        while len(data) < length:
            chunk = more()
            if not chunk:
                break
            data += chunk
        replies.append((status, headers, data[:length]))
        data = data[length:]
    return replies


def read_reply(sock, timeout=20.0):
    return read_replies(sock, 1, timeout)[0]


def closed_by_peer(sock, timeout=5.0):
    """True when the service closes the connection (EOF or reset) within `timeout`."""
    sock.settimeout(timeout)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def fault_string(body):
    root = ET.fromstring(body)
    return root.findtext("{%s}Body/{%s}Fault/faultstring" % (ENV_NS, ENV_NS)) or ""


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=20)


class ServiceCase(unittest.TestCase):
    ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.service = DemoService(PROGRAM)
        cls.service.start(extra_args=cls.ARGS)
        cls.port = cls.service.port

    @classmethod
    def tearDownClass(cls):
        status = cls.service.stop()
        assert status == 0, "the service ended with status %r" % status

    def call(self, body=COUNT_11):
        with connect(self.port) as sock:
            sock.sendall(head(extra=["Content-Length: %d" % len(body)]) + body)
            return read_reply(sock)

    def assert_still_serving(self, after):
        status, _, body = self.call()
        self.assertEqual(status, 200, "after %s: %r" % (after, body[:200]))
        self.assertIn(b'<return xsi:type="xsd:int">', body, after)


class OversizedRequestTest(ServiceCase):
    def send_chunked_until_refused(self, first_line, chunk, limit_bytes):
        """Streams a chunked body until the service answers; returns the reply and the
        bytes sent. Stops at limit_bytes so the case stays bounded."""
        sock = connect(self.port)
        try:
            sock.sendall(head(extra=["Transfer-Encoding: chunked"]))
            sent = 0
            if first_line:
                sock.sendall(first_line)
            sock.setblocking(False)
            while sent < limit_bytes:
                readable, writable, _ = select.select([sock], [sock], [], 10)
                if readable or not writable:
                    break
                try:
                    sent += sock.send(chunk)
                except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                    break
            sock.setblocking(True)
            status, _, body = read_reply(sock)
            return status, body, sent, closed_by_peer(sock)
        finally:
            sock.close()

    def test_chunked_body_over_the_limit(self):
        piece = b"x" * 65536
        cases = [
            # name, first bytes after the head, what is then streamed
            ("many 64 KiB chunks", b"", b"10000\r\n" + piece + b"\r\n"),
            ("one 512 MiB chunk", b"20000000\r\n", piece),
        ]
        pid = self.service.process.pid
        for name, first, chunk in cases:
            with self.subTest(name):
                before = rss_kb(pid, "VmRSS")
                status, body, sent, closed = self.send_chunked_until_refused(first, chunk, 64 * 1024 * 1024)
                self.assertEqual(status, 500, "%s: %r" % (name, body[:200]))
                self.assertIn("request body exceeds 1048576 bytes", fault_string(body), name)
                self.assertTrue(closed, "%s: the connection stays open" % name)
                self.assertLess(sent, 16 * 1024 * 1024, "%s: the service kept reading" % name)
                # Peak memory, not just the present: the body was never held.
                grown = rss_kb(pid, "VmHWM") - before
                self.assertLess(grown, 16 * 1024, "%s: peak RSS grew %d KiB" % (name, grown))
                self.assert_still_serving(name)

    def test_oversized_heads(self):
        cases = [
            # name, request bytes, expected status, text the reply must hold
            ("too many header lines", head(extra=["X-Line-%d: a" % i for i in range(200)]), 431,
             b"more than 100 header lines"),
            ("a 64 KiB header line", head(extra=["X-Long: " + "a" * 65536]), 431, b"request head exceeds"),
            ("a head that never ends", b"POST / HTTP/1.1\r\n" + b"X-A: b\r\n" * 20000, 431, b"request head exceeds"),
            ("Content-Length of 100 MB", head(extra=["Content-Length: 104857600"]), 500,
             b"request body exceeds 1048576 bytes"),
            ("both framings", head(extra=["Content-Length: 5", "Transfer-Encoding: chunked"]), 400, b"both"),
            ("unknown coding", head(extra=["Transfer-Encoding: gzip"]), 501, b"chunked"),
        ]
        for name, data, expected, text in cases:
            with self.subTest(name):
                with connect(self.port) as sock:
                    try:
                        sock.sendall(data)
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # refused while still sending; the reply is already on its way
                    status, headers, body = read_reply(sock)
                    self.assertEqual(status, expected, "%s: %r" % (name, body[:200]))
                    self.assertIn(text, body, name)
                    self.assertEqual(headers.get("connection"), "close", name)
                    self.assertTrue(closed_by_peer(sock), "%s: the connection stays open" % name)
                self.assert_still_serving(name)


class FramingTest(ServiceCase):
    """Requests the front must pass on unchanged in meaning."""

    def test_framings(self):
        detail = envelope("ws_quor_GetDetail", [("iKindBH", "int", "11"), ("strKBBM", "string", "110001")])

        def chunked(body, size):
            out = b""
            for at in range(0, len(body), size):
                piece = body[at:at + size]
                out += b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n"
            return out + b"0\r\nX-Trailer: t\r\n\r\n"

        cases = [
            # name, bytes sent, number of replies expected
            ("content length", head(extra=["Content-Length: %d" % len(detail)]) + detail, 1),
            ("chunked, 7-byte chunks", head(extra=["Transfer-Encoding: chunked"]) + chunked(detail, 7), 1),
            ("two pipelined", (head(extra=["Content-Length: %d" % len(detail)]) + detail) * 2, 2),
        ]
        for name, data, replies in cases:
            with self.subTest(name):
                with connect(self.port) as sock:
                    sock.sendall(data)
                    for n, (status, _, body) in enumerate(read_replies(sock, replies)):
                        self.assertEqual(status, 200, "%s reply %d: %r" % (name, n, body[:200]))
                        self.assertIn(b"GetDetailResponse", body, name)

    def test_expect_continue(self):
        with connect(self.port) as sock:
            sock.sendall(head(extra=["Content-Length: %d" % len(COUNT_11), "Expect: 100-continue"]))
            # The interim answer comes before any body byte is sent.
            self.assertEqual(read_reply(sock)[0], 100)
            sock.sendall(COUNT_11)
            status, _, body = read_reply(sock)
            self.assertEqual(status, 200, body[:200])
            self.assertIn(b"GetCountResponse", body)


class SlowClientTest(ServiceCase):
    def test_slow_header_clients_do_not_delay_others(self):
        # More slow clients than the service has workers or ever had.
        slow = []
        stop = threading.Event()
        try:
            for _ in range(40):
                sock = connect(self.port)
                sock.sendall(b"POST " + SOAP_PATH.encode() + b" HTTP/1.1\r\n")
                slow.append(sock)

            def trickle():
                n = 0
                while not stop.wait(1.0):
                    for sock in slow:
                        try:
                            sock.sendall(b"X-Slow-%d: a\r\n" % n)
                        except OSError:
                            pass
                    n += 1

            feeder = threading.Thread(target=trickle)
            feeder.start()
            try:
                for n in range(3):
                    # read_reply's timeout bounds the wait; an answer must come while the
                    # slow heads are still arriving.
                    status, _, body = self.call()
                    self.assertEqual(status, 200, "call %d: %r" % (n, body[:200]))
                    self.assertFalse(stop.is_set())
                # The head limit ends each slow request with 408 and closes it.
                for sock in slow:
                    status, headers, body = read_reply(sock, timeout=20)
                    self.assertEqual(status, 408, body[:200])
                    self.assertTrue(closed_by_peer(sock))
            finally:
                stop.set()
                feeder.join()
        finally:
            for sock in slow:
                sock.close()
        self.assert_still_serving("slow clients")


    def test_clients_that_never_read_their_replies_do_not_delay_others(self):
        picture = envelope("ws_quor_GetDrugPicture", [("strKBBM", "string", "110001")])
        request = head(extra=["Content-Length: %d" % len(picture)]) + picture
        stuck = []
        try:
            # More clients than workers (or than this service ever had), each with far more
            # replies waiting than a socket holds.
            for _ in range(40):
                sock = connect(self.port)
                sock.setblocking(False)
                data = request * 400
                sent = 0
                deadline = time.monotonic() + 5
                while sent < len(data) and time.monotonic() < deadline:
                    try:
                        sent += sock.send(data[sent:])
                    except BlockingIOError:
                        select.select([], [sock], [], 0.2)
                stuck.append(sock)
            for n in range(3):
                status, _, body = self.call()
                self.assertEqual(status, 200, "call %d: %r" % (n, body[:200]))
            # Answered while the stuck clients are still connected: not by waiting until
            # the service gave up on them.
            poller = select.poll()
            for sock in stuck:
                poller.register(sock, select.POLLRDHUP)
            self.assertEqual(poller.poll(0), [])
        finally:
            for sock in stuck:
                sock.close()
        self.assert_still_serving("clients that never read")


class ConnectionCapTest(unittest.TestCase):
    def test_connections_past_the_cap_get_503_at_once(self):
        cases = [
            # name, service arguments, connections held, text of the refusal
            ("per client address", ("--max-connections-per-client", "8"), 8, "one address"),
            ("in total", ("--max-connections", "8"), 8, "too many connections"),
        ]
        for name, args, held_count, text in cases:
            with self.subTest(name):
                service = DemoService(PROGRAM)
                service.start(extra_args=args)
                held = []
                try:
                    held = [connect(service.port) for _ in range(held_count)]
                    # The held connections are really being served: one of them answers.
                    held[0].sendall(head(extra=["Content-Length: %d" % len(COUNT_11)]) + COUNT_11)
                    self.assertEqual(read_reply(held[0])[0], 200, name)
                    for n in range(3):
                        with connect(service.port) as extra:
                            # Nothing sent: the refusal comes on connecting.
                            status, headers, body = read_reply(extra, timeout=10)
                            self.assertEqual(status, 503, "%s, extra %d: %r" % (name, n, body[:200]))
                            self.assertIn(text, fault_string(body), name)
                            self.assertEqual(headers.get("retry-after"), "1", name)
                            self.assertTrue(closed_by_peer(extra), name)
                    for sock in held:
                        sock.close()
                    held = []
                    # The slots come free: poll briefly until the service has seen the closes.
                    deadline = time.monotonic() + 10
                    while True:
                        with connect(service.port) as sock:
                            sock.sendall(head(extra=["Content-Length: %d" % len(COUNT_11)]) + COUNT_11)
                            status, _, body = read_reply(sock)
                        if status == 200 or time.monotonic() > deadline:
                            break
                        time.sleep(0.05)
                    self.assertEqual(status, 200, "%s: after the close: %r" % (name, body[:200]))
                finally:
                    for sock in held:
                        sock.close()
                    self.assertEqual(service.stop(), 0, name)


class CostlyXmlTest(ServiceCase):
    @staticmethod
    def with_attributes(attributes):
        """ws_quor_GetCount whose parameter element carries extra attribute text."""
        return envelope("ws_quor_GetCount", [("iKindBH", 'int" ' + attributes + ' x="', "11")])

    def test_structural_limits(self):
        nested = "<a>" * 100 + "</a>" * 100
        header = lambda inner: COUNT_11.replace(b"<SOAP-ENV:Body", b"<SOAP-ENV:Header>" + inner.encode() +
                                                b"</SOAP-ENV:Header><SOAP-ENV:Body", 1)
        cases = [
            # name, request, text the faultstring must hold
            ("attribute bomb: 95,000 attributes in 917 KB",
             self.with_attributes(" ".join('a%x=""' % i for i in range(95000))),
             "more than 64 attributes on one element"),
            ("namespace declarations on one element",
             self.with_attributes(" ".join('xmlns:p%d="urn:p%d"' % (i, i) for i in range(40))),
             "more than 32 namespace declarations on one element"),
            ("namespace declarations in all", header("".join('<h%d xmlns:a="urn:%d" xmlns:b="urn:%d"/>' % (i, i, i)
                                                             for i in range(40))),
             "more than 64 namespace declarations"),
            ("deep nesting", header(nested), "elements nested deeper than 64"),
            ("many elements", header("<e/>" * 20000), "more than 10000 elements"),
            ("long name", header("<%s/>" % ("n" * 300)), "name longer than 256 bytes"),
            ("long start tag", self.with_attributes('big="%s"' % ("v" * 20000)), "start tag longer than 16384 bytes"),
        ]
        for name, body, text in cases:
            with self.subTest(name):
                self.assertLess(len(body), 1024 * 1024, name)
                status, _, reply = self.call(body)
                self.assertEqual(status, 500, "%s: %r" % (name, reply[:300]))
                self.assertIn("structural limit: " + text, fault_string(reply), name)
                self.assert_still_serving(name)

    def test_requests_within_the_limits_are_answered(self):
        cases = [
            ("60 attributes", self.with_attributes(" ".join('a%d="1"' % i for i in range(58)))),
            ("comments, CDATA and processing instructions hold markup-like text",
             COUNT_11.replace(b"<SOAP-ENV:Body", b"<!-- <a b='>' --><?pi <x y=1?><SOAP-ENV:Header><h>"
                              b"<![CDATA[<a " + b'b="c" ' * 100 + b">]]></h></SOAP-ENV:Header><SOAP-ENV:Body", 1)),
            ("'>' inside attribute values", self.with_attributes('a=">" b=\'/>\'')),
        ]
        for name, body in cases:
            with self.subTest(name):
                status, _, reply = self.call(body)
                self.assertEqual(status, 200, "%s: %r" % (name, reply[:300]))
                self.assertIn(b'<return xsi:type="xsd:int">', reply, name)


if __name__ == "__main__":
    PROGRAM, argv = service_program_and_rest()
    unittest.main(argv=argv, verbosity=2)
