"""The command line, the station list, the output modes and the exit status of the built
quillarden-probe, with stations that need no server (addresses the check refuses)."""

from __future__ import annotations

import json
import os
import subprocess
import tempfile
import unittest

from servers.tool_run import binary, clean_env, ndjson, probe, probe_in_pty, reports

NO_STATION = b"quillarden-probe: no station to check (give a URL or --input FILE; see --help)\n"
FTP_MESSAGE = "Only http and https addresses can be checked, not ftp"


class HelpAndVersion(unittest.TestCase):
    def test_help_is_the_same_for_both_flags_on_standard_output(self):
        short, long = probe(["-h"]), probe(["--help"])
        self.assertEqual((short.status, long.status), (0, 0))
        self.assertEqual(short.stdout, long.stdout)
        self.assertEqual((short.stderr, long.stderr), (b"", b""))
        text = long.out
        self.assertTrue(text.startswith(
            "Check internet radio stations: on air or not, their format, and what is playing\n"))
        self.assertTrue(text.endswith("Exit status: 0 up, 1 degraded, 2 down (the worst station "
                                      "counts), 3 the check could not run.\n"))
        order = [text.index(s) for s in ("[URLS]", "--input <FILE>", "--json", "--ndjson", "--quiet",
                                         "--listen <SECS>", "--timeout <SECS>", "--jobs <N>",
                                         "--silence-db <DBFS>")]
        self.assertEqual(order, sorted(order))
        for default in ("[default: 10]", "[default: 30]", "[default: 4]", "[default: -50]"):
            self.assertIn(default, text)
        self.assertIn('("-" for standard input;', text)

    def test_help_with_standard_output_closed_still_exits_zero(self):
        proc = subprocess.run(["sh", "-c", 'exec >&-; exec "$0" --help', binary()],
                              capture_output=True, timeout=30, env=clean_env())
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, b"")

    def test_version(self):
        for flag in ("-V", "--version"):
            r = probe([flag])
            self.assertEqual((r.status, r.stdout, r.stderr), (0, b"quillarden-probe 0.1.0-dev\n", b""))


class UsageErrors(unittest.TestCase):
    def test_usage_errors_exit_three_with_the_reason_on_standard_error(self):
        cases = [
            ["--listen", "0"], ["--listen", "601"], ["--timeout", "3601"], ["--jobs", "0"],
            ["--jobs", "65"], ["--listen", "5.0"], ["--listen=-5"], ["--listen", "010x"],
            ["--jobs", "99999999999999999999"], ["--silence-db", "abc"], ["--json", "--ndjson"],
            ["--json", "-q"], ["--ndjson", "--quiet"], ["--json", "--json"], ["-l", "5", "-l", "6"],
            ["-q", "--quiet"], ["--input="], ["--input"], ["--bogus"], ["-x"],
            [b"http://caf\xe9.example/"], ["--json=1"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = probe(["ftp://never-checked/"] + args)
                self.assertEqual(r.status, 3)
                self.assertEqual(r.stdout, b"")
                self.assertTrue(r.err.startswith("error: "), r.err)
                self.assertIn("Usage: quillarden-probe [OPTIONS] [URLS]...", r.err)

    def test_accepted_edge_values(self):
        for args in (["--listen", "1"], ["--listen", "600"], ["--timeout", "3600"], ["--jobs", "64"],
                     ["--listen", "+5"], ["--silence-db", "-60"], ["--silence-db=-60"],
                     ["--silence-db", "1e1"]):
            with self.subTest(args=args):
                r = probe(args + ["ftp://x/"])
                self.assertEqual(r.status, 2, r.err)

    def test_usage_error_is_coloured_only_on_a_terminal(self):
        r = probe(["--jobs", "0"])
        self.assertNotIn(b"\x1b", r.stderr)


class StationList(unittest.TestCase):
    def test_no_station_at_all(self):
        for args, stdin in (([], b""), (["--input", "-"], b""), (["--input", "-"], b"\n# only\n  \n")):
            with self.subTest(args=args, stdin=stdin):
                r = probe(args, stdin=stdin)
                self.assertEqual((r.status, r.stdout, r.stderr), (3, b"", NO_STATION))

    def test_closed_standard_input_reads_as_empty(self):
        proc = subprocess.run(["sh", "-c", 'exec <&-; exec "$0" --input -', binary()],
                              capture_output=True, timeout=30, env=clean_env())
        self.assertEqual((proc.returncode, proc.stderr), (3, NO_STATION))

    def test_missing_list_file_stops_the_run_before_any_check(self):
        r = probe(["ftp://x/", "--input", "/nonexistent/list.txt"])
        self.assertEqual(r.status, 3)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr, b"quillarden-probe: can't read /nonexistent/list.txt: "
                                   b"No such file or directory (os error 2)\n")

    def test_an_endless_list_is_refused_at_its_limit(self):
        r = probe(["ftp://x/", "--input", "/dev/zero"])
        self.assertEqual((r.status, r.stdout), (3, b""))
        self.assertEqual(r.stderr, b"quillarden-probe: can't read /dev/zero: the list is larger than 16 MiB\n")

    def test_standard_input_must_be_utf8_but_a_file_is_repaired(self):
        r = probe(["--input", "-"], stdin=b"ftp://caf\xe9/\n")
        self.assertEqual((r.status, r.stdout), (3, b""))
        self.assertEqual(r.stderr, b"quillarden-probe: can't read -: stream did not contain valid UTF-8\n")
        with tempfile.NamedTemporaryFile(suffix=".txt") as f:
            f.write(b"ftp://caf\xe9/\n")
            f.flush()
            r = probe(["--json", "--input", f.name])
            self.assertEqual(r.status, 2)
            self.assertEqual(reports(r)["url"], "ftp://caf\ufffd/")

    def test_positional_addresses_are_taken_as_given_and_list_lines_cleaned(self):
        listing = "\ufeffftp://one/\r\n\r\n   \n# comment\n   # indented\n\t ftp://two/  \nftp://three/"
        r = probe(["--ndjson", "--jobs", "1", " ftp://given/ ", "", "#hash", "--input", "-"],
                  stdin=listing.encode("utf-8"))
        self.assertEqual(r.status, 2)
        urls = [rep["url"] for rep in ndjson(r)]
        self.assertEqual(urls, [" ftp://given/ ", "", "#hash", "ftp://one/", "ftp://two/", "ftp://three/"])


class RefusedAddresses(unittest.TestCase):
    def test_each_refusal_has_its_message(self):
        cases = {
            "ftp://x/": FTP_MESSAGE,
            "HTTP://": "Not a valid address: empty host",
            "example.org/stream": "Not a valid address: relative URL without a base",
            "http://exa mple.org/": "Not a valid address: invalid domain character",
            "http://example.org:99999/": "Not a valid address: invalid port number",
            "mailto:someone@example.org": "Only http and https addresses can be checked, not mailto",
            "": "Not a valid address: relative URL without a base",
        }
        r = probe(["--json", *cases.keys()])
        self.assertEqual(r.status, 2, r.err)
        got = reports(r)
        self.assertEqual([g["url"] for g in got], list(cases.keys()))
        for report, message in zip(got, cases.values()):
            with self.subTest(url=report["url"]):
                self.assertEqual(report["error"], {"code": "invalid_url", "http_status": None,
                                                   "message": message})
                self.assertEqual(report["status"], "down")
                self.assertEqual(report["summary"], message)
                self.assertIsNone(report["timing_ms"]["resolve"])
                self.assertIsNone(report["stream"])
                self.assertIsNotNone(report["timing_ms"]["total"])
                self.assertRegex(report["checked_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

    def test_spaces_around_an_address_are_kept_in_the_report(self):
        r = probe(["--json", "  ftp://x/  "])
        self.assertEqual(reports(r)["url"], "  ftp://x/  ")
        self.assertEqual(reports(r)["error"]["message"], FTP_MESSAGE)


class OutputModes(unittest.TestCase):
    def test_text_blocks_are_in_input_order_with_one_empty_line_between(self):
        r = probe(["ftp://a/", "gopher://b/", "ftp://c/"])
        self.assertEqual(r.status, 2)
        self.assertEqual(r.out,
                         "DOWN  ftp://a/\n  Error    " + FTP_MESSAGE + "\n"
                         "\n"
                         "DOWN  gopher://b/\n  Error    Only http and https addresses can be checked, "
                         "not gopher\n"
                         "\n"
                         "DOWN  ftp://c/\n  Error    Only http and https addresses can be checked, not ftp\n")

    def test_quiet_is_one_line_per_station(self):
        r = probe(["-q", "ftp://a/", "ftp://b/"])
        self.assertEqual(r.out, f"DOWN ftp://a/: {FTP_MESSAGE}\nDOWN ftp://b/: {FTP_MESSAGE}\n")

    def test_json_is_one_object_for_one_station_and_an_array_for_more(self):
        one = probe(["--json", "ftp://a/"])
        self.assertTrue(one.out.startswith("{\n  \"schema\": 1,\n"))
        self.assertTrue(one.out.endswith("\n}\n"))
        self.assertIsInstance(reports(one), dict)
        two = probe(["--json", "ftp://a/", "ftp://b/"])
        self.assertTrue(two.out.startswith("[\n  {\n    \"schema\": 1,"))
        self.assertTrue(two.out.endswith("\n  }\n]\n"))
        self.assertEqual([x["url"] for x in reports(two)], ["ftp://a/", "ftp://b/"])

    def test_ndjson_is_one_compact_line_per_station(self):
        r = probe(["--ndjson", "ftp://a/", "ftp://b/", "ftp://c/"])
        lines = r.out.splitlines()
        self.assertEqual(len(lines), 3)
        self.assertTrue(all(line.startswith('{"schema":1,"url":') for line in lines))
        self.assertEqual(sorted(json.loads(x)["url"] for x in lines), ["ftp://a/", "ftp://b/", "ftp://c/"])

    def test_a_reader_that_goes_away_does_not_change_the_status(self):
        # The probe's own status comes back through a file: sh has no pipe status.
        with tempfile.TemporaryDirectory() as d:
            status_file = os.path.join(d, "status")
            proc = subprocess.run(
                ["sh", "-c", '{ "$0" -q "$@"; echo $? > "$STATUS"; } | head -c 1 >/dev/null',
                 binary(), *["ftp://x/"] * 200],
                capture_output=True, timeout=60, env=clean_env({"STATUS": status_file}))
            self.assertEqual(proc.stderr, b"")
            with open(status_file) as f:
                self.assertEqual(f.read().strip(), "2")


class Colour(unittest.TestCase):
    RED_DOWN = b"\x1b[1;31mDOWN\x1b[0m"

    def test_colour_on_a_terminal_unless_no_color_is_set(self):
        on = probe_in_pty(["ftp://x/"])
        self.assertEqual(on.status, 2)
        self.assertTrue(on.stdout.startswith(self.RED_DOWN + b"  ftp://x/\n"), on.stdout)
        quiet = probe_in_pty(["-q", "ftp://x/"])
        self.assertTrue(quiet.stdout.startswith(self.RED_DOWN + b" ftp://x/: "), quiet.stdout)
        empty = probe_in_pty(["ftp://x/"], env=clean_env({"NO_COLOR": ""}))
        self.assertIn(self.RED_DOWN, empty.stdout)
        off = probe_in_pty(["ftp://x/"], env=clean_env({"NO_COLOR": "1"}))
        self.assertNotIn(b"\x1b", off.stdout)
        self.assertTrue(off.stdout.startswith(b"DOWN  ftp://x/\n"))

    def test_json_is_never_coloured(self):
        r = probe_in_pty(["--json", "ftp://x/"])
        self.assertNotIn(b"\x1b", r.stdout)
        self.assertEqual(json.loads(r.stdout)["status"], "down")

    def test_no_colour_into_a_pipe(self):
        self.assertNotIn(b"\x1b", probe(["ftp://x/"]).stdout)


class Logging(unittest.TestCase):
    def test_an_unreadable_filter_directive_is_named_and_skipped(self):
        r = probe(["-q", "ftp://x/"], env=clean_env({"QUILLARDEN_LOG": "quillarden=loud,debug"}))
        self.assertEqual(r.status, 2)
        self.assertIn("quillarden=loud", r.err)
        self.assertEqual(r.out, f"DOWN ftp://x/: {FTP_MESSAGE}\n")


if __name__ == "__main__":
    unittest.main()
