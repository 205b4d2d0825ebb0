"""The layout check over small made-up trees: each case writes a few files
and names the findings it must give (by a piece of each line), or none."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layout  # noqa: E402


def lines(n):
    return "".join(f"int v{i};\n" for i in range(n))


def includes(*targets):
    return "".join(f'#include "{t}"\n' for t in targets)


CASES = [
    # (name, {path: text}, [expected finding pieces])
    ("a folder includes one below it",
     {"net/aio/a.cc": includes("foundation/log.h", "platform/socket.h")}, []),
    ("a folder includes one above it",
     {"net/npm/a.cc": includes("net/p2p/p2p_errors.h")},
     ["net/npm/a.cc:1: includes net/p2p/p2p_errors.h (net/p2p is above net/npm)"]),
    ("the OS layer reaches the foundation",
     {"platform/a.h": includes("foundation/clock.h")}, ["(foundation is above platform)"]),
    ("a stand-in below another reaches it",
     {"standins/event/a.cc": includes("standins/d3d9/d3d9.h")},
     ["(standins/d3d9 is above standins/event)"]),
    ("a stand-in uses the foundation",
     {"standins/event/a.cc": includes("foundation/clock.h", "standins/com/com.h")}, []),
    ("sub-folders count as their family's folder",
     {"net/p2p/stun/a.cc": includes("net/p2p/relay/b.h", "net/npm/pipe.h"),
      "media/player/engine/e.cc": includes("media/player/p.h", "media/render/r.h")}, []),
    ("a lower folder reaches into a family's sub-folder",
     {"net/npm/a.cc": includes("net/p2p/stun/b.h")}, ["(net/p2p is above net/npm)"]),
    ("tests, benches and fuzz targets count as the folder",
     {"media/frame/tests/t.cc": includes("media/player/p.h"),
      "media/frame/bench/b.cc": includes("media/audio/a.h"),
      "media/frame/fuzz/f.cc": includes("media/frame/x.h")},
     ["media/frame/tests/t.cc:1:", "media/frame/bench/b.cc:1:"]),
    ("any folder may use the public header's records",
     {"business/discover/a.cc": includes("sdk/include/ZELCloudSDK.h")}, []),
    ("tests use the shared helpers",
     {"foundation/tests/t.cc": includes("tests/support/test_support.h"),
      "tests/support/test_support.h": includes("foundation/log.h")}, []),
    ("a library source uses a test helper",
     {"foundation/a.cc": includes("tests/support/test_support.h")},
     ["foundation/a.cc:1: includes tests/support/test_support.h, a test helper, outside tests"]),
    ("a test reaches above its folder through a helper, two helpers deep",
     {"net/gateway/tests/t.cc": includes("tests/support/outer.h"),
      "tests/support/outer.h": includes("tests/support/inner.h"),
      "tests/support/inner.h": includes("tests/support/outer.h", "business/cloud/c.h")},
     ["net/gateway/tests/t.cc:1: includes tests/support/outer.h, which includes business/cloud/c.h"]),
    ("the top may use everything",
     {"demo/a.cc": includes("sdk/sdk.h", "media/player/p.h"),
      "examples/e.c": includes("sdk/include/ZELCloudSDK.h")}, []),
    ("a folder that has no place in the order",
     {"net/rtsp/a.cc": includes("foundation/log.h"), "standins/a.h": "",
      "scripts/tool.cc": "", "top.cc": ""},
     ["net/rtsp/a.cc: its folder has no place in the order", "standins/a.h: its folder"]),
    ("a folder of 70 files, and one of 71",
     {**{f"net/quic/f{i}.cc": "" for i in range(70)},
      **{f"net/p2p/f{i}.cc": "" for i in range(71)}},
     ["net/p2p/: 71 files (at most 70)"]),
    ("a file of 1,000 lines, and one of 1,001",
     {"media/formats/a.cc": lines(1000), "media/formats/b.h": lines(1001)},
     ["media/formats/b.h: 1001 lines (at most 1000)"]),
    ("a last line without its newline still counts",
     {"media/formats/a.cc": lines(1000) + "int last;"}, ["media/formats/a.cc: 1001 lines"]),
    ("seeds, fixtures, the simulated platform and the public header are left out",
     {"net/p2p/fuzz/seeds/x/big.cc": lines(1200),
      "net/p2p/tests/punch_fixture.h": lines(1200),
      "tests/sim/big.py": lines(1200),
      "tests/sim/big.cc": lines(1200),
      "sdk/include/ZELCloudSDK.h": lines(1200),
      **{f"media/formats/tests/fixtures/f{i}.bin": "" for i in range(80)}}, []),
    ("build trees are not the source",
     {"build/dev/net/p2p/big.cc": lines(1200),
      "media/build-x/CMakeCache.txt": "",
      "media/build-x/big.cc": lines(1200)}, []),
]


class CheckLayoutTest(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for rel, text in files.items():
                    path = os.path.join(root, rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w") as f:
                        f.write(text)
                findings = check_layout.check(root)
                self.assertEqual(len(findings), len(expected), findings)
                for piece in expected:
                    self.assertTrue(any(piece in f for f in findings), (piece, findings))

    def test_exit_status_follows_the_findings(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "foundation"))
            path = os.path.join(root, "foundation", "a.cc")
            with open(path, "w") as f:
                f.write(includes("platform/socket.h"))
            self.assertEqual(check_layout.main(["check_layout.py", root]), 0)
            with open(path, "a") as f:
                f.write(includes("net/aio/x.h"))
            self.assertEqual(check_layout.main(["check_layout.py", root]), 1)


if __name__ == "__main__":
    unittest.main()
