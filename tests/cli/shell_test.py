"""kelta-cli as a script uses it: pipes, machine-readable tables read back by real parsers, one
option vocabulary with the old spellings still working, and a reason for every failure.

Run as: python3 shell_test.py KELTA_CLI SOURCE_DIR
"""
import csv
import io
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

CLI = sys.argv[1] if len(sys.argv) > 1 else "kelta-cli"
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."
EXAMPLES = os.path.join(SOURCE, "examples")
DATA = os.path.join(SOURCE, "tests", "data")
RING = os.path.join(EXAMPLES, "ring.opt")
TEMPLATE = os.path.join(EXAMPLES, "template.opt")
MADX_TABLES = os.path.join(DATA, "exchange", "madx")


def run(*args, stdin=None, cwd=None):
    r = subprocess.run([CLI, *args], input=stdin, capture_output=True, cwd=cwd, timeout=120)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def strict_json(text):
    def refuse(name):
        raise ValueError("not JSON: " + name)

    return json.loads(text, parse_constant=refuse)


def csv_rows(text):
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    return rows[0], rows[1:]


def text_rows(text):
    """The rows of a window table: tab-separated, after a heading that starts with '#' or 'N'."""
    return [line.split("\t") for line in text.splitlines() if line and line.lstrip()[0] not in "#N"]


def ring_text():
    with open(RING, "rb") as f:
        return f.read()


class Pipes(unittest.TestCase):
    def test_standard_input_with_its_include_directory(self):
        piped = run("functions", "--ring", "-", "--directory", EXAMPLES, stdin=ring_text())
        named = run("functions", "--ring", RING)
        self.assertEqual(piped[0], 0, piped[2])
        self.assertEqual(piped[1], named[1])

    def test_standard_input_includes_resolve_in_the_current_folder_by_default(self):
        status, out, err = run("analyse", "--summary", "-", stdin=ring_text(), cwd=EXAMPLES)
        self.assertEqual(status, 0, err)
        self.assertIn("Elements: 4\n", out)
        status, out, err = run("analyse", "--summary", "-", stdin=ring_text(), cwd=DATA)
        self.assertEqual(status, 1)
        self.assertIn("ring_quadrupoles.inc", err)

    def test_empty_standard_input_is_an_error(self):
        status, out, err = run("close", "-", stdin=b"")
        self.assertEqual(status, 1)
        self.assertIn("Nothing was read from standard input", err)

    def test_every_output_option_writes_standard_output_and_nothing_else(self):
        cases = [
            (["functions", "--ring", RING, "-o", "-"], "# N \tNAME"),
            (["functions", "--ring", RING, "--tfs", "-"], "@ NAME"),
            (["functions", "--ring", RING, "--format", "tfs"], "@ NAME"),
            (["functions4d", os.path.join(DATA, "coupled_line.opt"), "-o", "-"], "#"),
            (["cw-functions", os.path.join(DATA, "cw_drift.opt"), "-o", "-"], "  N"),
            (["compress", TEMPLATE, "-o", "-"], "$E=200."),
            (["scale-energy", TEMPLATE, "300", "-o", "-"], ""),
            (["inverse", TEMPLATE, "-o", "-"], ""),
            (["export", "madx", RING, "--ring", "-o", "-"], "! MAD-X deck"),
            (["export", "mad", TEMPLATE, "-o", "-"], ""),
            (["matrix", TEMPLATE, "1", "3", "-o", "-"], "From element 1"),
            (["check", RING, "-o", "-"], "Check is finished"),
        ]
        cases.append((["export", "madx", "-", "--directory", EXAMPLES, "--ring", "-o", "-"], "! MAD-X deck"))
        for args, start in cases:
            with self.subTest(args=args):
                status, out, err = run(*args, stdin=ring_text() if "-" == args[2] else None)
                self.assertEqual(status, 0, err)
                self.assertTrue(out.startswith(start), out[:200])
                self.assertNotIn("kelta-cli-", out + err, "the temporary file must not show")
                # What used to be printed beside the file is on standard error.
                self.assertFalse(os.path.exists("-"))

    def test_a_deck_on_standard_output_names_its_table_after_the_lattice(self):
        out = run("export", "madx", RING, "--ring", "-o", "-")[1]
        self.assertIn('TWISS, FILE="ring.tfs";', out)

    def test_reports_beside_a_standard_output_file_go_to_standard_error(self):
        status, out, err = run("compress", TEMPLATE, "-o", "-")
        self.assertEqual(status, 0, err)
        self.assertIn("inculudes", err)
        self.assertNotIn("inculudes", out)
        status, out, err = run("export", "mad", TEMPLATE, "-o", "-")
        self.assertIn("Elements read: 4", err)
        self.assertNotIn("Elements read", out)
        self.assertIn("Export is done to file: -", err)

    def test_track_data_file_to_standard_output(self):
        status, out, err = run("track", os.path.join(DATA, "track_line.opt"), "--particles", "20", "-o", "-")
        self.assertEqual(status, 0, err)
        self.assertIn("EmitX_N[cm]", err)
        self.assertNotIn("EmitX_N[cm]", out)
        self.assertTrue(out)


class Tables(unittest.TestCase):
    # (arguments, rows of the text table that the CSV must have, column of a name or None)
    cases = [
        (["functions", "--ring", RING], "NAME"),
        (["functions", "--ring", RING, "--filter", "q*", "--energy", "--no-names"], None),
        (["functions4d", os.path.join(DATA, "coupled_line.opt")], "NAME"),
        (["cw-functions", os.path.join(DATA, "cw_drift.opt"), "--step", "50"], "NAME"),
        (["trajectory-table", os.path.join(DATA, "batch_trajectory.opt")], "NAME"),
        (["matrix", TEMPLATE, "1", "8"], "ROW"),
        (["track", os.path.join(DATA, "track_line.opt"), "--particles", "50"], None),
        (["check", RING], "FINDING"),
    ]

    def test_csv_is_read_by_a_csv_reader_row_for_row(self):
        for args, name in self.cases:
            with self.subTest(args=args):
                status, out, err = run(*args, "--format", "csv")
                self.assertEqual(status, 0, err)
                heading, rows = csv_rows(out)
                self.assertTrue(rows)
                self.assertEqual(len(set(heading)), len(heading))
                for row in rows:
                    self.assertEqual(len(row), len(heading))
                    for column, value in zip(heading, row):
                        if column not in ("NAME", "ROW", "FINDING"):
                            float(value)
                if name:
                    self.assertIn(name, heading)
                text_status, text, _ = run(*args)
                if args[0] not in ("matrix", "track", "check"):
                    self.assertEqual(len(rows), len(text_rows(text)))

    def test_json_is_valid_with_columns_units_and_header(self):
        for args, name in self.cases:
            with self.subTest(args=args):
                status, out, err = run(*args, "--format", "json")
                self.assertEqual(status, 0, err)
                table = strict_json(out)
                names = [c["name"] for c in table["columns"]]
                for row in table["rows"]:
                    self.assertEqual(list(row), names)
                self.assertEqual(table["header"]["Energy"]["unit"], "MeV")

    def test_tfs_has_a_column_line_and_a_row_per_row(self):
        for args, name in self.cases:
            with self.subTest(args=args):
                status, out, err = run(*args, "--format", "tfs")
                self.assertEqual(status, 0, err)
                lines = out.splitlines()
                columns = [line for line in lines if line.startswith("*")]
                self.assertEqual(len(columns), 1)
                self.assertTrue(any(line.startswith("$") for line in lines))

    def test_units_are_in_the_csv_column_names(self):
        heading, rows = csv_rows(run("functions", "--ring", RING, "--format", "csv", "--energy")[1])
        self.assertEqual(heading[:5], ["N", "NAME", "S[cm]", "BetaX[cm]", "AlfaX"])
        self.assertEqual(heading[-1], "Energy[MeV]")

    def test_csv_quotes_names_with_commas_and_quotes(self):
        text = ring_text().replace(b"o1 L[cm]=30.", b"o1 L[cm]=30.").replace(b"$cell&a", b"$cell&a")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "odd.opt")
            with open(os.path.join(EXAMPLES, "ring_quadrupoles.inc"), "rb") as f:
                include = f.read()
            with open(os.path.join(folder, "ring_quadrupoles.inc"), "wb") as f:
                f.write(include)
            # The findings of the check carry their own punctuation.
            with open(path, "wb") as f:
                f.write(text.replace(b"end list", b'q,"x L[cm]=10 G[kG/cm]=0.1\nend list'))
            status, out, err = run("check", path, "--format", "csv")
            self.assertEqual(status, 0, err)
            heading, rows = csv_rows(out)
            self.assertTrue(any('q,"x' in row[0] for row in rows), rows)

    def test_numbers_have_full_precision(self):
        # The transverse part of a transfer matrix is symplectic: its determinant is one to the
        # rounding of doubles, which the window's seven digits cannot show.
        out = run("matrix", RING, "1", "16", "--format", "json")[1]
        table = strict_json(out)
        m = [[row[c] for c in ("X", "Px", "Y", "Py")] for row in table["rows"][:4]]

        def det(a):
            if len(a) == 1:
                return a[0][0]
            return sum((-1) ** j * a[0][j] * det([r[:j] + r[j + 1:] for r in a[1:]]) for j in range(len(a)))

        self.assertAlmostEqual(det(m), 1.0, places=12)
        heading, rows = csv_rows(run("functions", "--ring", RING, "--format", "csv")[1])
        self.assertGreater(max(len(r[3]) for r in rows), 10)

    def test_closed_ring_functions_are_periodic_and_its_tunes_are_the_periods(self):
        table = strict_json(run("functions", "--ring", RING, "--format", "json")[1])
        start, end = table["rows"][0], table["rows"][-1]
        self.assertEqual(start["NAME"], "START")
        self.assertEqual(end["NAME"], "END")
        for column in ("BetaX", "AlfaX", "BetaY", "AlfaY", "DspX", "DspXp"):
            self.assertAlmostEqual(start[column], end[column], delta=1e-9 * max(1, abs(start[column])))
        close = run("close", "--ring", RING)[1]
        qx = float(close.split("Qx=")[1].split()[0])
        self.assertAlmostEqual(table["header"]["Q1"]["value"], end["NuX"], places=15)
        self.assertAlmostEqual(table["header"]["Q1"]["value"], qx, places=5)

    def test_the_text_table_is_the_default(self):
        self.assertEqual(run("functions", "--ring", RING)[1], run("functions", "--ring", RING, "--format", "text")[1])


class TfsHeader(unittest.TestCase):
    @staticmethod
    def header_and_rows(text):
        header, columns, rows = {}, [], []
        for line in text.splitlines():
            if line.startswith("@"):
                parts = line.split(None, 3)
                header[parts[1]] = parts[3].strip('"')
            elif line.startswith("*"):
                columns = line.split()[1:]
            elif line and not line.startswith("$"):
                rows.append(dict(zip(columns, line.split())))
        return header, rows

    def check_tunes_of_the_table(self, text):
        header, rows = self.header_and_rows(text)
        self.assertAlmostEqual(float(header["Q1"]), float(rows[-1]["MUX"]), places=9)
        self.assertAlmostEqual(float(header["Q2"]), float(rows[-1]["MUY"]), places=9)
        self.assertAlmostEqual(float(header["LENGTH"]), float(rows[-1]["S"]), places=9)

    def test_madx_writes_the_tunes_of_the_sequence_it_twissed(self):
        for name in ("rbend_ring.tfs", "sequence_ring.tfs", "dipedge_line.tfs"):
            with self.subTest(table=name), open(os.path.join(MADX_TABLES, name)) as f:
                self.check_tunes_of_the_table(f.read())

    def test_kelta_writes_the_tunes_of_the_period_its_table_covers(self):
        status, out, err = run("functions", "--ring", RING, "--tfs", "-")
        self.assertEqual(status, 0, err)
        self.check_tunes_of_the_table(out)
        header, rows = self.header_and_rows(out)
        close = run("close", "--ring", RING)[1]
        self.assertAlmostEqual(float(header["Q1"]), float(close.split("Qx=")[1].split()[0]), places=5)


class Vocabulary(unittest.TestCase):
    def test_old_spellings_still_run(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [
                (["track", os.path.join(DATA, "track_line.opt"), "--particles", "10", "--out"], "track.dat"),
                (["export", "mad", TEMPLATE, "--hide-first-letter", "-o"], "t.mad"),
                (["functions", RING, "--hide-first-letter", "--output"], "f.dat"),
                (["functions", RING, "--omit-first-letter", "-o"], "g.dat"),
            ]
            for args, name in cases:
                with self.subTest(args=args):
                    path = os.path.join(folder, name)
                    status, out, err = run(*args, path)
                    self.assertEqual(status, 0, err)
                    self.assertTrue(os.path.getsize(path) > 0)

    def test_help_shows_one_spelling(self):
        for command in ("track", "export", "functions", "bdl"):
            with self.subTest(command=command):
                out = run(command, "--help")[1]
                self.assertNotIn("--out ", out)
                self.assertNotIn("--hide-first-letter", out)
        self.assertIn("-o,--output", run("track", "--help")[1])
        self.assertIn("--omit-first-letter", run("export", "--help")[1])

    def test_every_writing_subcommand_takes_o(self):
        for command in ("functions", "functions4d", "cw-functions", "matrix", "trajectory-table", "check",
                        "compress", "scale-energy", "inverse", "fit", "track", "import", "export", "plot"):
            with self.subTest(command=command):
                self.assertIn("-o,--output", run(command, "--help")[1])


class Failures(unittest.TestCase):
    def test_every_failure_says_why(self):
        cases = [
            (["scale-energy", TEMPLATE, "--", "-5"], "Energy[MeV]"),
            (["scale-energy", TEMPLATE, "0"], "Energy[MeV]"),
            (["matrix", RING, "1", "99"], "Matrix: Elements 1 to 99 are not within 1 to 16"),
            (["matrix", RING, "5", "2"], "Matrix: Elements 5 to 2 are not within 1 to 16"),
            (["matrix", RING, "0", "3"], "Matrix: Elements 0 to 3 are not within 1 to 16"),
            (["matrix", RING, "1", "99", "--format", "csv"], "not within 1 to 16"),
            (["functions-at", RING, "17"], "Element 17 is not within 0 to 16"),
            (["functions-at", RING, "--", "-1"], "Element -1 is not within 0 to 16"),
            (["functions4d-at", os.path.join(DATA, "coupled_line.opt"), "99"], "is not within 0 to"),
            (["functions", os.path.join(DATA, "missing.opt")], "Unable to read file"),
            (["fit", os.path.join(DATA, "batch_drifts.opt")], "FITTING"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertNotEqual(status, 0)
                self.assertIn(reason, err)

    def test_edges_of_the_beam_line_are_in_range(self):
        for args in (["matrix", RING, "1", "16"], ["matrix", RING, "7", "7"], ["functions-at", RING, "16"],
                     ["functions-at", RING, "0"]):
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual(status, 0, err)

    def test_mistyped_words_get_a_suggestion(self):
        cases = [
            (["clsoe", RING], "Did you mean 'close'?"),
            (["fucntions", RING], "Did you mean 'functions'?"),
            (["functions", RING, "--filtr", "q*"], "Did you mean '--filter'?"),
            (["track", RING, "--particle", "5"], "Did you mean '--particles'?"),
        ]
        for args, suggestion in cases:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertNotEqual(status, 0)
                self.assertIn(suggestion, err)
        self.assertNotIn("Did you mean", run("xyzzyplugh", RING)[2])

    def test_version(self):
        status, out, err = run("--version")
        self.assertEqual(status, 0)
        self.assertRegex(out, r"^kelta-cli \d+\.\d+")

    def test_messages_are_not_wrapped(self):
        long_name = os.path.join(DATA, "a_folder_name_longer_than_a_message_box_line", "missing.opt")
        status, out, err = run("close", long_name)
        self.assertEqual(status, 1)
        self.assertIn(long_name, err)


class FunctionsAtElement(unittest.TestCase):
    def test_a_ring_starts_from_its_periodic_solution(self):
        table = strict_json(run("functions", "--ring", RING, "--format", "json")[1])
        for element in (1, 5, 9, 16):
            with self.subTest(element=element):
                at = run("functions-at", RING, "--ring", str(element))[1]
                row = next(r for r in table["rows"] if r["N"] == element)
                beta_x = float(at.split("BetaX[cm]=")[1].split()[0])
                beta_y = float(at.split("BetaY[cm]=")[1].split()[0])
                self.assertAlmostEqual(beta_x, row["BetaX"], delta=1e-5 * row["BetaX"])
                self.assertAlmostEqual(beta_y, row["BetaY"], delta=1e-5 * row["BetaY"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
