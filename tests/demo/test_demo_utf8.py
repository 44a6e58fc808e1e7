"""Requests that quote bytes which are not UTF-8 (in a namespace, a SOAPAction) get fault
replies that are well-formed XML, with U+FFFD where those bytes stood."""
import http.client
import unittest
import xml.etree.ElementTree as ET

from demo_service import CONTRACT_NS, ENV_NS, SOAP_PATH, DemoService, envelope, service_program_and_rest

PROGRAM = None
COUNT_11 = envelope("ws_quor_GetCount", [("iKindBH", "int", "11")])


def post(port, body, action=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        headers = {"Content-Type": "text/xml; charset=utf-8"}
        if action is not None:
            headers["SOAPAction"] = action  # bytes: sent exactly as given
        connection.request("POST", SOAP_PATH, body, headers)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


CASES = [
    # name, body, SOAPAction bytes, fault code, text the faultstring must hold
    ("SOAPAction of invalid UTF-8", COUNT_11, b'"\xff\xfe' + CONTRACT_NS.encode() + b'"', "SOAP-ENV:Client",
     'SOAPAction "\ufffd\ufffd' + CONTRACT_NS + '" does not match'),
    ("SOAPAction with a cut character", COUNT_11, b'"urn:x#\xe4\xb8"', "SOAP-ENV:Client", 'SOAPAction "urn:x#\ufffd"'),
    ("SOAPAction with U+FFFF", COUNT_11, b'"urn:\xef\xbf\xbf"', "SOAP-ENV:Client", 'SOAPAction "urn:\ufffd"'),
    ("envelope namespace of invalid UTF-8",
     COUNT_11.replace(ENV_NS.encode(), b"urn:\xc3\x28\xe2\x82", 1), None, "SOAP-ENV:Client",
     "'urn:\ufffd(\ufffd' is not a valid URI"),
]


class InvalidUtf8Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = DemoService(PROGRAM)
        cls.service.start()

    @classmethod
    def tearDownClass(cls):
        status = cls.service.stop()
        assert status == 0, "the service ended with status %r" % status

    def test_faults_quoting_invalid_utf8_are_well_formed(self):
        for name, body, action, code, text in CASES:
            with self.subTest(name):
                status, reply = post(self.service.port, body, action)
                self.assertEqual(status, 500, name)
                # expat refuses any reply that is not well-formed UTF-8 XML
                root = ET.fromstring(reply)
                fault = root.find("{%s}Body/{%s}Fault" % (ENV_NS, ENV_NS))
                self.assertIsNotNone(fault, reply[:300])
                self.assertEqual(fault.findtext("faultcode"), code, name)
                self.assertIn(text, fault.findtext("faultstring"), name)

    def test_the_service_keeps_serving_after_them(self):
        for _, body, action, _, _ in CASES:
            post(self.service.port, body, action)
        status, reply = post(self.service.port, COUNT_11, b'"%s#ws_quor_GetCount"' % CONTRACT_NS.encode())
        self.assertEqual(status, 200, reply[:300])


if __name__ == "__main__":
    PROGRAM, argv = service_program_and_rest()
    unittest.main(argv=argv, verbosity=2)
