#!/usr/bin/env python3
"""Tests of bench/compare's pairing and judging, on made-up benchmark output."""

import importlib.machinery
import importlib.util
import os
import unittest

_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compare")
_LOADER = importlib.machinery.SourceFileLoader("compare", _PATH)
_SPEC = importlib.util.spec_from_loader("compare", _LOADER)
compare = importlib.util.module_from_spec(_SPEC)
_LOADER.exec_module(compare)


def run(name, ns, aggregate=None, **counters):
    entry = {"name": name, "run_name": name, "run_type": "iteration", "real_time": ns,
             "cpu_time": ns, "time_unit": "ns", **counters}
    if aggregate:
        entry.update(name=f"{name}_{aggregate}", run_type="aggregate", aggregate_name=aggregate)
    return entry


def judged(*benchmarks):
    results, errors = {}, []
    compare.collect({"benchmarks": list(benchmarks)}, results, errors)
    return compare.judge(results), errors


class PairingTest(unittest.TestCase):
    def test_pairs_by_case_and_arguments(self):
        cases = [
            # (Korvane name, peer name, case, peer)
            ("DisabledWrite/Korvane", "DisabledWrite/Spdlog", "DisabledWrite", "Spdlog"),
            ("ToNative/Korvane/ascii/200", "ToNative/ICU/ascii/200", "ToNative/ascii/200", "ICU"),
            ("EnabledWrite4Threads/Korvane/real_time/threads:4",
             "EnabledWrite4Threads/Spdlog/real_time/threads:4", "EnabledWrite4Threads/threads:4",
             "Spdlog"),
            ("RecursiveLock/Korvane", "RecursiveLock/StdRecursiveMutex", "RecursiveLock",
             "StdRecursiveMutex"),
        ]
        for mine, peer, case, peer_name in cases:
            with self.subTest(case=case):
                result, _ = judged(run(mine, 50), run(peer, 100))
                self.assertEqual([(p["case"], p["peer"], p["ratio"]) for p in result["pairs"]],
                                 [(case, peer_name, 0.5)])

    def test_arguments_and_thread_counts_keep_cases_apart(self):
        result, _ = judged(run("Lock/Korvane/threads:1", 10), run("Lock/Std/threads:1", 20),
                           run("Lock/Korvane/threads:4", 40), run("Lock/Std/threads:4", 20),
                           run("Insert/Korvane/16", 1), run("Insert/StdMap/1000", 1))
        self.assertEqual({(p["case"], p["ratio"]) for p in result["pairs"]},
                         {("Lock/threads:1", 0.5), ("Lock/threads:4", 2.0)})
        self.assertEqual(result["unpaired"], ["Insert/16"])

    def test_median_of_repetitions_is_the_figure(self):
        result, _ = judged(run("Copy/Korvane/1000", 90, "mean"), run("Copy/Korvane/1000", 80, "median"),
                           run("Copy/StdMap/1000", 200, "median"), run("Copy/StdMap/1000", 0.05, "cv"))
        (p,) = result["pairs"]
        self.assertEqual((p["korvane_ns"], p["peer_ns"], p["cv"]), (80, 200, 0.05))

    def test_a_case_that_reports_an_error_is_an_error(self):
        failed = run("ToNative/Korvane/ascii/16", 1)
        failed.update(error_occurred=True, error_message="the codec encodes differently")
        _, errors = judged(failed, run("ToNative/ICU/ascii/16", 1))
        self.assertEqual(len(errors), 1)


class GoalTest(unittest.TestCase):
    def test_ratio_goals_by_case_and_peer(self):
        cases = [
            # (case, peer, Korvane ns, peer ns, goal, met)
            ("Insert/16", "StdMap", 40, 100, 0.5, True),
            ("Insert/16", "StdMap", 60, 100, 0.5, False),
            ("ToNative/ascii/200", "ICU", 30, 100, 0.3, True),
            ("ToNative/ascii/200", "Memcpy", 30, 100, None, None),  # the floor has no goal
            ("DisabledWrite", "SpdlogShouldLog", 130, 100, 1.0, False),
            ("DisabledWrite", "Spdlog", 30, 100, 0.2, False),
            ("EnabledWrite/text", "SpdlogKeepable", 45, 100, 0.5, True),
            ("EnabledWrite/native", "Spdlog", 75, 100, 0.7, False),
            ("Copy/100000", "StdMapCopy", 80, 100, 0.7, False),
            ("Copy/1000000", "StdMapRebuild", 30, 100, None, None),
            ("FileWrite", "SpdlogDefaultBuffer", 30, 100, None, None),
            ("FromNative/mixed/16777216", "ICU", 80, 100, 0.7, False),
            ("LongWrite/native/10240", "Spdlog", 120, 100, 1.3, True),
            ("LongWrite/native/10240", "SpdlogStdString", 120, 100, None, None),
        ]
        for case, peer, mine_ns, peer_ns, goal, met in cases:
            side, rest = case.split("/", 1) if "/" in case else (case, "")
            suffix = f"/{rest}" if rest else ""
            with self.subTest(case=case, peer=peer):
                result, _ = judged(run(f"{side}/Korvane{suffix}", mine_ns),
                                   run(f"{side}/{peer}{suffix}", peer_ns))
                (p,) = result["pairs"]
                self.assertEqual((p["goal"], p["met"]), (goal, met))

    def test_allocation_goal_rounds_away_one_block_over_a_run(self):
        result, _ = judged(run("DisabledWrite/Korvane", 1, allocs=1e-6, bytes=1e-4),
                           run("DisabledWrite/Spdlog", 1, allocs=0, bytes=0),
                           run("EnabledWrite/Korvane/native", 1, allocs=4, bytes=372),
                           run("EnabledWrite/Spdlog/native", 1, allocs=0, bytes=0))
        mine = {c["case"]: c["met"] for c in result["counters"] if c["side"] == "Korvane"}
        self.assertEqual(mine, {"DisabledWrite": True, "EnabledWrite/native": False})

    def test_memory_goals(self):
        result, _ = judged(run("Memory/String/100", 1, heap_bytes=232, heap_blocks=1),
                           run("Memory/String/0", 1, heap_bytes=40, heap_blocks=1),
                           run("Memory/TreeLeaf/copy", 1, heap_bytes=104, heap_blocks=1))
        self.assertEqual({m["case"]: (m["goal"], m["met"]) for m in result["memory"]},
                         {"Memory/String/100": (232, True), "Memory/String/0": (32, False),
                          "Memory/TreeLeaf/copy": (128, True)})

    def test_insert_growth(self):
        result, _ = judged(run("Insert/Korvane/1000", 1, items_per_second=1e7),
                           run("Insert/Korvane/1000000", 1, items_per_second=1.6e6))
        (g,) = result["growth"]
        self.assertEqual((g["factor"], g["met"]), (6.25, False))


class CountedTwinTest(unittest.TestCase):
    def test_times_from_the_timed_run_counts_from_the_counted_one(self):
        timed, counted, errors = {}, {}, []
        compare.collect({"benchmarks": [run("EnabledWrite/Korvane/text", 100),
                                        run("EnabledWrite/Spdlog/text", 200),
                                        run("Memory/LogRecord/40", 5)]}, timed, errors)
        compare.collect({"benchmarks": [run("EnabledWrite/Korvane/text", 130, allocs=1, bytes=96),
                                        run("EnabledWrite/Spdlog/text", 210, allocs=0, bytes=0),
                                        run("Memory/LogRecord/40", 5, heap_bytes=160,
                                            heap_blocks=1),
                                        run("Gone/Korvane", 1, allocs=3)]}, counted, errors)
        compare.merge_counts(timed, counted)
        result = compare.judge(timed)
        (p,) = result["pairs"]
        self.assertEqual((p["korvane_ns"], p["peer_ns"]), (100, 200))
        self.assertEqual({(c["side"], c["allocs"], c["bytes"]) for c in result["counters"]},
                         {("Korvane", 1, 96), ("Spdlog", 0, 0)})
        self.assertEqual([m["heap_bytes"] for m in result["memory"]], [160])
        self.assertNotIn("Gone/Korvane", timed)
        self.assertEqual(errors, [])



class PictureTest(unittest.TestCase):
    def draw(self, *benchmarks):
        import tempfile
        import xml.etree.ElementTree as ET
        results, errors = {}, []
        compare.collect({"benchmarks": list(benchmarks)}, results, errors)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "picture.svg")
            compare.write_svg(path, compare.judge(results), results)
            root = ET.parse(path).getroot()  # well-formed, or this raises
        ns = "{http://www.w3.org/2000/svg}"
        return root, ns

    def test_a_bar_per_pair_on_the_side_of_one_its_ratio_says(self):
        root, ns = self.draw(run("Fast/Korvane", 10), run("Fast/Peer", 40),
                             run("Slow/Korvane", 30), run("Slow/Peer", 10),
                             run("Even/Korvane", 10), run("Even/A<b", 10))
        bars = {r.find(ns + "title").text.split(":")[0]: r
                for r in root.iter(ns + "rect") if r.get("class") == "ratio"}
        self.assertEqual(set(bars), {"Fast / Peer", "Slow / Peer", "Even / A<b"})
        fast, slow = bars["Fast / Peer"], bars["Slow / Peer"]
        fast_right = float(fast.get("x")) + float(fast.get("width"))
        self.assertLess(float(fast.get("x")), float(slow.get("x")))  # left of 1 against right of it
        self.assertAlmostEqual(fast_right, float(slow.get("x")), places=1)  # both meet at 1
        self.assertGreater(float(slow.get("width")), float(bars["Even / A<b"].get("width")))
        self.assertIn("0.25", fast.find(ns + "title").text)

    def test_insert_time_per_item_beside_std_map(self):
        root, ns = self.draw(run("Insert/Korvane/16", 1, items_per_second=1e8),
                             run("Insert/Korvane/1000000", 1, items_per_second=1e7),
                             run("Insert/StdMap/16", 2, items_per_second=5e7),
                             run("Insert/StdMap/1000000", 2, items_per_second=2e6))
        lines = {p.find(ns + "title").text: p.get("points").split()
                 for p in root.iter(ns + "polyline") if p.get("class") == "insert"}
        self.assertEqual(set(lines), {"Korvane", "StdMap"})
        # Slower per item is higher on the picture (a smaller y).
        for side, points in lines.items():
            (x16, y16), (xm, ym) = (tuple(map(float, pt.split(","))) for pt in points)
            self.assertLess(x16, xm, side)  # 16 items left of a million
            self.assertLess(ym, y16, side)  # each gets slower per item as it grows
        m_big = float(lines["StdMap"][1].split(",")[1])
        k_big = float(lines["Korvane"][1].split(",")[1])
        self.assertLess(m_big, k_big)  # std::map's 500 ns above Korvane's 100 ns

if __name__ == "__main__":
    unittest.main()
