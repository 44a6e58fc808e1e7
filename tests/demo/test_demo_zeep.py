"""An independent SOAP client (zeep) against the demo service: it reads the service
description from the service and calls all seven operations."""
import base64
import email
import email.policy
import re
import struct
import sys
import unittest

import zeep
import zeep.exceptions

from demo_service import DemoService, cp936, service_program_and_rest

CATEGORIES = [11, 12, 13, 14, 15, 31, 32, 51, 52, 53, 54, 71, 72]
PROGRAM = None


def parse_list(text):
    """The list payload as the client reads it: header, then records ended by '||'."""
    header, _, rest = text.partition("||")
    records = rest.split("||")
    return header, records[:-1], records[-1]


def jpeg_size(data):
    """Width and height from the first SOF marker of a JPEG file."""
    at = 2
    while at + 9 < len(data):
        if data[at] != 0xFF:
            raise AssertionError("JPEG marker expected at %d" % at)
        marker = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[at + 5:at + 9])
            return width, height
        at += 2 + length
    raise AssertionError("no SOF marker")


class ZeepClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = DemoService(PROGRAM)
        cls.service.start()
        cls.client = zeep.Client(cls.service.wsdl_url)
        cls.soap = cls.client.service

    @classmethod
    def tearDownClass(cls):
        status = cls.service.stop()
        assert status == 0, "the service ended with status %r" % status

    def list_of(self, kind, begin, end):
        return parse_list(cp936(self.soap.ws_quor_GetList(kind, begin, end)))

    def test_every_category_holds_at_least_30_items(self):
        for kind in CATEGORIES:
            with self.subTest(kind=kind):
                count = self.soap.ws_quor_GetCount(kind)
                self.assertIsInstance(count, int)
                self.assertGreaterEqual(count, 30, "category %d" % kind)
        self.assertEqual(self.soap.ws_quor_GetCount(99), 0)

    def test_list_ranges_are_clamped(self):
        total = self.soap.ws_quor_GetCount(15)
        cases = [
            # name, begin, end, expected ordinals
            ("inside", 5, 7, [5, 6, 7]),
            ("single", 1, 1, [1]),
            ("begin before first", -5, 2, [1, 2]),
            ("end past last", total - 1, total + 10, [total - 1, total]),
            ("int32 extremes", -2147483648, 2147483647, list(range(1, total + 1))),
            ("begin after end", 7, 5, []),
            ("past the end", total + 1, total + 5, []),
        ]
        for name, begin, end, ordinals in cases:
            with self.subTest(name):
                header, records, tail = self.list_of(15, begin, end)
                codes = [r[:6] for r in records]
                self.assertEqual(header, str(total), name)
                self.assertEqual(tail, "", name)
                self.assertEqual(codes, ["15%04d" % n for n in ordinals],
                                 "%s: begin %d end %d" % (name, begin, end))
                for record in records:
                    self.assertEqual(record[6], ",", record)
                    self.assertTrue(record[7:], record)

    def test_drug_list_is_the_western_drug_category(self):
        drugs = cp936(self.soap.ws_quor_GetDrugList(1, 100))
        self.assertEqual(drugs, cp936(self.soap.ws_quor_GetList(11, 1, 100)))
        self.assertTrue(drugs.startswith("35||110001,阿莫西林||110002,布洛芬||"), drugs[:60])

    def test_details_of_text_categories(self):
        seen = {"英文名": 0, "化学名": 0, "参考文献": 0, "#": 0, "quoted": 0, "multi-line": 0}
        for kind in [k for k in CATEGORIES if k < 60]:
            _, records, _ = self.list_of(kind, 1, 1000)
            for record in records:
                code, name = record[:6], record[7:]
                text = cp936(self.soap.ws_quor_GetDetail(kind, code))
                fields = text.split("||")
                where = "%d/%s: %r" % (kind, code, text[:80])
                self.assertEqual(fields[0], name, where)
                self.assertGreaterEqual(len(fields), 3, where)
                self.assertNotEqual(text[1:2], "|", where)
                self.assertIn("演示数据", fields[-1], where)
                for key in ("英文名", "化学名", "参考文献", "#"):
                    seen[key] += key in text
                seen["quoted"] += any(f.startswith('"') for f in fields)
                seen["multi-line"] += any(f.startswith('"') and "\r\n" in f for f in fields)
        for what, count in seen.items():
            self.assertGreater(count, 0, "no item exercises %s" % what)

    def test_regulations_are_web_archives(self):
        for kind in (71, 72):
            _, records, _ = self.list_of(kind, 1, 1000)
            for record in records:
                code, title = record[:6], record[7:]
                with self.subTest(kind=kind, code=code):
                    raw = base64.b64decode(self.soap.ws_quor_GetDetail(kind, code))
                    # The client writes one byte per character: only ASCII survives that.
                    self.assertTrue(all(b < 0x80 for b in raw), code)
                    self.assertNotRegex(raw, rb"(?<!\r)\n", "bare LF in " + code)
                    longest = max(len(line) for line in raw.split(b"\r\n"))
                    self.assertLessEqual(longest, 76, code)
                    archive = email.message_from_bytes(raw, policy=email.policy.default)
                    self.assertEqual(archive.get_content_type(), "multipart/related")
                    html_part, image_part = list(archive.iter_parts())
                    self.assertEqual(html_part.get_content_type(), "text/html")
                    self.assertEqual(html_part.get_content_charset(), "gb2312")
                    self.assertEqual(html_part["Content-Transfer-Encoding"], "quoted-printable")
                    html = html_part.get_payload(decode=True).decode("gb2312")
                    self.assertIn("<h1>" + title + "</h1>", html)
                    self.assertIn("演示数据", html)
                    location = image_part["Content-Location"]
                    self.assertTrue(location.startswith("http://"), location)
                    self.assertIn('src="%s"' % location, html)
                    self.assertEqual(image_part.get_payload(decode=True)[:3], b"\xff\xd8\xff")

    def test_drug_relations_and_pictures(self):
        _, records, _ = self.list_of(11, 1, 1000)
        complete = 0
        for record in records:
            code = record[:6]
            compatibility = cp936(self.soap.ws_quor_GetGroup(1, code))
            interactions = cp936(self.soap.ws_quor_GetGroup(2, code))
            diseases = cp936(self.soap.ws_quor_GetTreatDiseases(code))
            picture = base64.b64decode(self.soap.ws_quor_GetDrugPicture(code))
            if picture[1:2] == b"|":
                self.assertTrue(picture.decode("cp936").startswith("0|"), code)
                continue
            where = code + ": " + compatibility[:40]
            self.assertGreaterEqual(len(compatibility.split("||")), 2, where)
            self.assertGreaterEqual(len(interactions.split("||")), 2, interactions)
            self.assertNotIn("||", diseases)
            self.assertTrue(all(diseases.split("|")), diseases)
            self.assertEqual(picture[:2], b"\xff\xd8", code)
            self.assertEqual(picture[-2:], b"\xff\xd9", code)
            self.assertEqual(jpeg_size(picture), (320, 240), code)
            complete += 1
        self.assertGreaterEqual(complete, 20)

    def test_unknown_codes_get_a_notice(self):
        cases = [
            ("detail", lambda: self.soap.ws_quor_GetDetail(11, "999999")),
            ("detail of another category", lambda: self.soap.ws_quor_GetDetail(12, "110001")),
            ("regulation", lambda: self.soap.ws_quor_GetDetail(71, "719999")),
            ("compatibility", lambda: self.soap.ws_quor_GetGroup(1, "999999")),
            ("treated diseases", lambda: self.soap.ws_quor_GetTreatDiseases("999999")),
            ("picture", lambda: self.soap.ws_quor_GetDrugPicture("999999")),
        ]
        for name, call in cases:
            with self.subTest(name):
                text = cp936(call())
                self.assertEqual(text[1], "|", "%s: %r" % (name, text))
                self.assertRegex(text, r"^0\|没有找到编码为 \d{6} 的", name)

    def test_invalid_group_number_is_a_fault(self):
        with self.assertRaises(zeep.exceptions.Fault) as caught:
            self.soap.ws_quor_GetGroup(3, "110001")
        self.assertIn("iGroupBH", caught.exception.message)


if __name__ == "__main__":
    PROGRAM, argv = service_program_and_rest()
    unittest.main(argv=argv, verbosity=2)
