"""The updater's check against real HTTPS servers, through the release tool that runs the
client's own code."""
# ctest: no-display
import json
import subprocess
import unittest

from harness import FIXTURE, RELEASE_TOOL, ClientTest

A, B = 48445, 48446
VALID = json.dumps({"version": "1.2.0", "pub_date": "2026-12-17T12:00:00Z", "platforms": {
    "linux-x86_64": {"url": "https://localhost:48445/package.zip", "signature": "c2ln"}}})
INVALID = json.dumps({"version": "1.2.0"})
JSON = {"Content-Type": "application/json"}


def check(*sources, cacert=True):
    args = [RELEASE_TOOL, "check", *sources]
    if cacert:
        args += ["--cacert", f"{FIXTURE}/ca.pem"]
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout.strip().splitlines()[-1]


class UpdateCheck(ClientTest):
    def setUp(self):
        super().setUp()
        if not RELEASE_TOOL:
            self.skipTest("DUVAREL_RELEASE is not set")

    def url(self, port, path="/latest.json"):
        return f"https://localhost:{port}{path}"

    def test_an_update_and_what_was_asked(self):
        a = self.server(A, {"/latest.json": (200, JSON, VALID)})
        rc, line = check(self.url(A))
        self.assertEqual(rc, 0)
        record = json.loads(line)
        self.assertEqual(record["version"], "1.2.0")
        self.assertEqual(record["current_version"], "1.0.0")
        self.assertEqual(record["download_url"], "https://localhost:48445/package.zip")
        self.assertEqual(record["date"], "2026-12-17T12:00:00Z")
        self.assertEqual(a.headers[0]["Accept"], "application/json")
        self.assertRegex(a.headers[0]["User-Agent"], r"^[\w-]+/[\d.]+$")

    def test_an_answer_past_the_size_bound_is_refused(self):
        # 1 MiB: a valid manifest padded with white space is read; one byte more is refused
        bound = 1024 * 1024
        padded = VALID + " " * (bound - len(VALID))
        self.server(A, {"/latest.json": (200, JSON, padded), "/over.json": (200, JSON, padded + " ")})
        rc, line = check(self.url(A))
        self.assertEqual(rc, 0, line)
        rc, line = check(self.url(A, "/over.json"))
        self.assertEqual(rc, 1)
        self.assertIn("the answer is larger than 1048576 bytes", line)

    def test_invalid_then_unreachable_reports_the_transport_error(self):
        self.server(A, {"/latest.json": (200, JSON, INVALID)})
        rc, line = check(self.url(A), self.url(B))
        self.assertEqual((rc, line), (1, f"error sending request for url ({self.url(B)})"))

    def test_redirect_chains(self):
        routes = {f"/r{i}": (302, {"Location": f"/r{i + 1}"}, b"") for i in range(11)}
        routes["/r10"] = (200, JSON, VALID)
        routes["/r11"] = (200, JSON, VALID)
        self.server(A, routes)
        rc, line = check(self.url(A, "/r0"))  # ten redirects
        self.assertEqual(rc, 0, line)
        routes["/r10"] = (302, {"Location": "/r11"}, b"")
        rc, line = check(self.url(A, "/r0"))  # eleven
        self.assertEqual((rc, line), (1, f"error following redirect for url ({self.url(A, '/r10')})"))

    def test_untrusted_certificate_fails(self):
        self.server(A, {"/latest.json": (200, JSON, VALID)}, cert="untrusted")
        rc, line = check(self.url(A))
        self.assertEqual((rc, line), (1, f"error sending request for url ({self.url(A)})"))

    def test_plain_http_endpoint_is_refused(self):
        rc, line = check("http://localhost:48445/latest.json")
        self.assertEqual((rc, line),
                         (1, "The configured updater endpoint must use a secure protocol like `https`."))

    def test_redirect_to_plain_http_is_not_followed(self):
        self.server(A, {"/latest.json": (302, {"Location": "http://localhost:48446/latest.json"}, b"")})
        rc, line = check(self.url(A))
        self.assertEqual(rc, 1)
        self.assertTrue(line.startswith("error following redirect for url ("), line)


if __name__ == "__main__":
    unittest.main()
