"""Raw HTTP against the demo service: bad requests get SOAP faults and the service keeps
serving; several clients at once each get their own answers."""
import http.client
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
import base64
import xml.etree.ElementTree as ET

from demo_service import (CONTRACT_NS, ENV_NS, SOAP_PATH, WSDL_PATH, DemoService, cp936, envelope,
                          service_program_and_rest)

PROGRAM = None
ACTION = CONTRACT_NS + "#"


def post(port, body, action=None, extra_headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        headers = {"Content-Type": "text/xml; charset=utf-8"}
        if action is not None:
            headers["SOAPAction"] = '"%s"' % action
        headers.update(extra_headers or {})
        connection.request("POST", SOAP_PATH, body, headers)
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        connection.close()


def return_text(body):
    root = ET.fromstring(body)
    response = root.find("{%s}Body" % ENV_NS)[0]
    return response.find("return").text or ""


def fault_of(body):
    root = ET.fromstring(body)
    fault = root.find("{%s}Body/{%s}Fault" % (ENV_NS, ENV_NS))
    if fault is None:
        return None, None
    return fault.findtext("faultcode"), fault.findtext("faultstring")


COUNT_11 = envelope("ws_quor_GetCount", [("iKindBH", "int", "11")])
DTD_BOMB = (b'<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">'
            b'<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]>' + COUNT_11[21:])
EXTERNAL_ENTITY = (b'<?xml version="1.0"?><!DOCTYPE e [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
                   + envelope("ws_quor_GetDetail", [("iKindBH", "int", "11"), ("strKBBM", "string", "&x;")])[21:])

BAD_REQUESTS = [
    # name, body, SOAPAction, expected fault code, text the faultstring must hold
    ("malformed XML", b"<SOAP-ENV:Envelope><unclosed>", None, "SOAP-ENV:Client", "malformed XML"),
    ("empty body", b"", None, "SOAP-ENV:Client", "malformed XML"),
    ("DTD with entities", DTD_BOMB, None, "SOAP-ENV:Client", "DTD"),
    ("external entity", EXTERNAL_ENTITY, None, "SOAP-ENV:Client", "DTD"),
    ("wrong type", envelope("ws_quor_GetCount", [("iKindBH", "int", "abc")]), None, "SOAP-ENV:Client",
     'iKindBH is not a valid xsd:int: "abc"'),
    ("int overflow", envelope("ws_quor_GetCount", [("iKindBH", "int", "2147483648")]), None, "SOAP-ENV:Client",
     "iKindBH is not a valid xsd:int"),
    ("unknown operation", envelope("ws_quor_DropTables", [("iKindBH", "int", "11")]), None, "SOAP-ENV:Client",
     "unknown operation: ws_quor_DropTables"),
    ("unknown parameter", envelope("ws_quor_GetCount", [("iKindBH", "int", "11"), ("iExtra", "int", "1")]), None,
     "SOAP-ENV:Client", "unknown parameter: iExtra"),
    ("missing parameter", envelope("ws_quor_GetList", [("iKindBH", "int", "11"), ("iBegin", "int", "1")]), None,
     "SOAP-ENV:Client", "missing parameter: iEnd"),
    ("parameter twice", envelope("ws_quor_GetCount", [("iKindBH", "int", "11"), ("iKindBH", "int", "12")]), None,
     "SOAP-ENV:Client", "parameter given twice: iKindBH"),
    ("wrong operation namespace", envelope("ws_quor_GetCount", [("iKindBH", "int", "11")], namespace="urn:other"),
     None, "SOAP-ENV:Client", "namespace must be " + CONTRACT_NS),
    ("SOAP 1.2 envelope", envelope("ws_quor_GetCount", [("iKindBH", "int", "11")],
                                   env_ns="http://www.w3.org/2003/05/soap-envelope"),
     None, "SOAP-ENV:VersionMismatch", "SOAP 1.1"),
    ("no operation", b'<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s"><SOAP-ENV:Body/></SOAP-ENV:Envelope>' % ENV_NS.encode(),
     None, "SOAP-ENV:Client", "no operation element"),
    ("mismatched SOAPAction", COUNT_11, ACTION + "ws_quor_GetList", "SOAP-ENV:Client", "does not match"),
    ("oversized body", COUNT_11[:-len(b"</SOAP-ENV:Envelope>")] + b"<!--" + b"x" * (1536 * 1024) + b"-->"
     + b"</SOAP-ENV:Envelope>", None, "SOAP-ENV:Client", "request body exceeds 1048576 bytes"),
    ("invalid group", envelope("ws_quor_GetGroup", [("iGroupBH", "int", "0"), ("strKBBM", "string", "110001")]),
     None, "SOAP-ENV:Client", "iGroupBH must be 1 or 2"),
]


class RawRequestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = DemoService(PROGRAM)
        cls.service.start()
        cls.port = cls.service.port

    @classmethod
    def tearDownClass(cls):
        status = cls.service.stop()
        assert status == 0, "the service ended with status %r" % status

    def count_of_11(self):
        status, _, body = post(self.port, COUNT_11, ACTION + "ws_quor_GetCount")
        self.assertEqual(status, 200, body[:300])
        return int(return_text(body))

    def test_bad_requests_get_faults_and_the_service_keeps_serving(self):
        expected_count = self.count_of_11()
        for name, body, action, code, text in BAD_REQUESTS:
            with self.subTest(name):
                status, content_type, reply = post(self.port, body, action)
                got_code, got_string = fault_of(reply)
                where = "%s: status %d, code %r, faultstring %r" % (name, status, got_code, got_string)
                self.assertEqual(status, 500, where)
                self.assertEqual(content_type, "text/xml; charset=utf-8", where)
                self.assertEqual(got_code, code, where)
                self.assertIn(text, got_string or "", where)
                self.assertEqual(self.count_of_11(), expected_count, "after " + name)

    def test_external_entity_content_never_reaches_a_reply(self):
        _, _, reply = post(self.port, EXTERNAL_ENTITY)
        self.assertNotIn(b"root:", reply)

    def test_soap_action_may_be_missing_or_empty(self):
        for name, action in [("missing", None), ("empty", ""), ("matching", ACTION + "ws_quor_GetCount")]:
            with self.subTest(name):
                status, _, body = post(self.port, COUNT_11, action)
                self.assertEqual(status, 200, "%s: %r" % (name, body[:200]))

    def test_only_post_on_the_soap_path(self):
        for method in ("GET", "PUT", "DELETE"):
            with self.subTest(method):
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                connection.request(method, SOAP_PATH)
                response = connection.getresponse()
                response.read()
                connection.close()
                self.assertEqual(response.status, 405, method)
                self.assertEqual(response.getheader("Allow"), "POST")

    def test_service_description(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request("GET", WSDL_PATH)
        response = connection.getresponse()
        body = response.read()
        connection.close()
        self.assertEqual(response.status, 200)
        wsdl = "http://schemas.xmlsoap.org/wsdl/"
        soap = "http://schemas.xmlsoap.org/wsdl/soap/"
        root = ET.fromstring(body)
        service = root.find("{%s}service" % wsdl)
        self.assertEqual(service.get("name"), "IQuorWebServiceservice")
        port = service.find("{%s}port" % wsdl)
        self.assertEqual(port.get("name"), "IQuorWebServicePort")
        self.assertEqual(port.find("{%s}address" % soap).get("location"), self.service.soap_url)
        actions = {op.get("name"): op.find("{%s}operation" % soap).get("soapAction")
                   for op in root.find("{%s}binding" % wsdl).findall("{%s}operation" % wsdl)}
        names = ["ws_quor_GetCount", "ws_quor_GetList", "ws_quor_GetDrugList", "ws_quor_GetDetail",
                 "ws_quor_GetGroup", "ws_quor_GetTreatDiseases", "ws_quor_GetDrugPicture"]
        self.assertEqual(actions, {n: ACTION + n for n in names})
        for body_element in root.iter("{%s}body" % soap):
            self.assertEqual(body_element.get("use"), "encoded")
            self.assertEqual(body_element.get("namespace"), CONTRACT_NS)

    def test_several_clients_at_once_get_their_own_answers(self):
        kinds = [11, 12, 13, 14, 15, 31, 32, 51]
        rounds = 25
        expected = {}
        names = {}
        for kind in kinds:
            _, _, body = post(self.port, envelope("ws_quor_GetList", [("iKindBH", "int", str(kind)),
                                                                     ("iBegin", "int", "1"), ("iEnd", "int", "100")]))
            expected[kind] = cp936(return_text(body))
            names.update((record[:6], record[7:]) for record in expected[kind].split("||")[1:-1])
        failures = []
        start = threading.Barrier(len(kinds))

        def client(kind):
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            try:
                start.wait(timeout=30)
                for n in range(rounds):
                    # Alternate list and detail calls on one kept-alive connection.
                    if n % 2 == 0:
                        body = envelope("ws_quor_GetList", [("iKindBH", "int", str(kind)),
                                                            ("iBegin", "int", "1"), ("iEnd", "int", "100")])
                        ok = lambda text: text == expected[kind]
                    else:
                        code = "%02d%04d" % (kind, n)
                        body = envelope("ws_quor_GetDetail", [("iKindBH", "int", str(kind)),
                                                              ("strKBBM", "string", code)])
                        ok = lambda text: text.startswith(names[code] + "||")
                    connection.request("POST", SOAP_PATH, body, {"Content-Type": "text/xml"})
                    response = connection.getresponse()
                    text = cp936(return_text(response.read()))
                    if response.status != 200 or not ok(text):
                        failures.append("kind %d round %d: status %d, %r" % (kind, n, response.status, text[:60]))
                        return
            except Exception as error:  # reported below, with the client that saw it
                failures.append("kind %d: %r" % (kind, error))
            finally:
                connection.close()

        threads = [threading.Thread(target=client, args=(kind,)) for kind in kinds]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
        self.assertFalse(any(t.is_alive() for t in threads), "a client did not finish")
        self.assertEqual(failures, [])


UNDERSCORE_KEYWORDS = ("英文名", "化学名", "参考文献")
HAN = "\u3400-\u9fff\uf900-\ufaff"
# An underscore where the text view turned a space of Chinese running text into one.
BROKEN_UNDERSCORE = re.compile("[%s0-9]_[%s]|[%s]_[0-9]" % (HAN, HAN, HAN))
# Items that show a display rule on purpose (listed in demo/data/README.md).
SPACE_SPLITS_ON_PURPOSE = {"510001"}


class DemoDataTest(unittest.TestCase):
    """The demo texts read cleanly in the text view: no underscores inside Chinese running
    text, and no line cut by a stray space; every listed western drug has its relations
    and its picture."""

    @classmethod
    def setUpClass(cls):
        cls.service = DemoService(PROGRAM)
        cls.service.start()
        cls.connection = http.client.HTTPConnection("127.0.0.1", cls.service.port, timeout=30)

    @classmethod
    def tearDownClass(cls):
        cls.connection.close()
        status = cls.service.stop()
        assert status == 0, "the service ended with status %r" % status

    def text_of(self, operation, params):
        self.connection.request("POST", SOAP_PATH, envelope(operation, params), {"Content-Type": "text/xml"})
        response = self.connection.getresponse()
        body = response.read()
        self.assertEqual(response.status, 200, body[:300])
        return return_text(body)

    def codes(self, kind):
        text = cp936(self.text_of("ws_quor_GetList", [("iKindBH", "int", str(kind)), ("iBegin", "int", "1"),
                                                      ("iEnd", "int", "1000")]))
        return [record[:6] for record in text.split("||")[1:-1]]

    def test_text_view_shows_no_broken_spacing(self):
        checked = 0
        for kind in (11, 12, 13, 14, 15, 31, 32, 51, 52, 53, 54):
            for code in self.codes(kind):
                content = cp936(self.text_of("ws_quor_GetDetail", [("iKindBH", "int", str(kind)),
                                                                  ("strKBBM", "string", code)]))
                with self.subTest(code=code):
                    self.assertNotEqual(content[1:2], "|", "a listed item answers with a notice")
                    shown = content.replace("#", "")
                    if any(keyword in shown for keyword in UNDERSCORE_KEYWORDS):
                        shown = shown.replace(" ", "_")
                        found = BROKEN_UNDERSCORE.search(shown)
                        self.assertIsNone(found, "%s shows %r" % (code, found and shown[found.start() - 8:found.end() + 8]))
                    elif code not in SPACE_SPLITS_ON_PURPOSE:
                        # A space outside quotes would cut the line in two.
                        for field in shown.replace("||", "#").split("#"):
                            if not field.startswith('"'):
                                self.assertNotIn(" ", field, "%s: %r is cut at its space" % (code, field))
                checked += 1
        self.assertGreater(checked, 300)

    def test_every_listed_drug_has_relations_and_a_picture(self):
        codes = self.codes(11)
        self.assertEqual(len(codes), 35)
        for code in codes:
            with self.subTest(code=code):
                for operation, params in [("ws_quor_GetGroup", [("iGroupBH", "int", "1")]),
                                          ("ws_quor_GetGroup", [("iGroupBH", "int", "2")]),
                                          ("ws_quor_GetTreatDiseases", [])]:
                    text = cp936(self.text_of(operation, params + [("strKBBM", "string", code)]))
                    self.assertNotEqual(text[1:2], "|", "%s %s answers with a notice: %r" % (operation, code, text))
                    self.assertNotIn(" ", text, "%s %s: a space splits a line: %r" % (operation, code, text))
                picture = base64.b64decode(self.text_of("ws_quor_GetDrugPicture", [("strKBBM", "string", code)]))
                self.assertTrue(picture.startswith(b"\xff\xd8\xff"), "%s: no JPEG" % code)


class StartupTest(unittest.TestCase):
    """A broken seed file or a bad argument stops the service before it listens."""

    def run_service(self, *args):
        result = subprocess.run([PROGRAM, "--listen", "127.0.0.1:0", *args], capture_output=True, timeout=60)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def test_broken_seed_files_are_named(self):
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo", "data")
        cases = [
            # name, file, text appended to it, what the message must name
            ("short row", "items-12.tsv", "12\t120999\n", "items-12.tsv:"),
            ("bad code", "items-13.tsv", "13\t13x\t名称\t内容\n", "item code must be six"),
            ("unknown category", "items-14.tsv", "16\t160001\t名称\t内容\n", "unknown category 16"),
            ("bad escape", "items-15.tsv", "15\t150999\t名称\t内容\\q\n", "unknown escape"),
            ("drug not in category 11", "drugs.tsv", "120001\ta\tb\tc\n", "is not a western drug"),
            ("bad colour", "pictures.tsv", "110001\tround\tred\t#ffffff\t#ffffff\n", "colour must be #rrggbb"),
            ("duplicate code", "items-11.tsv", "11\t110001\t重复\t内容\n", "UNIQUE"),
        ]
        for name, file, extra, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as data:
                for entry in os.listdir(source):
                    shutil.copy(os.path.join(source, entry), data)
                with open(os.path.join(data, file), "a", encoding="utf-8") as f:
                    f.write(extra)
                status, out, err = self.run_service("--data", data)
                self.assertEqual(status, 1, "%s: %r" % (name, err))
                self.assertNotIn("listening on", out, name)
                self.assertIn(expected, err, name)

    def test_bad_listen_argument(self):
        status, out, err = self.run_service("--listen", "127.0.0.1")
        self.assertEqual(status, 2, err)
        self.assertIn("--listen wants HOST:PORT", err)


if __name__ == "__main__":
    PROGRAM, argv = service_program_and_rest()
    unittest.main(argv=argv, verbosity=2)
