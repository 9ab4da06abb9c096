"""The hex map in a real window: a small scene drawn by drawHexMap, checked at hex centres."""
import os
import shutil
import sys
import tempfile
import unittest

from harness import ARTIFACTS, FOREST, PLAIN, ROAD, SAND, SETTLED_FIELDS, WATER, Client, Display, near

SCENE = os.environ.get("HW_MAP_SCENE", "")

# The scene's map: centre (512, 384), hexes of radius 50 with a gap of 2.
COL_STEP = 73.5
ROW_STEP = 50 * 1.7320508076 - 2
YARD = 50 * 1.7320508076 / 1760


def cell(row, col):
    return (round(512 + col * COL_STEP), round(384 + (row + (0.5 if col % 2 else 0)) * ROW_STEP))


def world(x, y):
    return (round(512 + x * YARD), round(384 - y * YARD))




def reddish(p):
    return p[0] > p[1] + 60 and p[0] > p[2] + 60


class MapSceneJourneys(unittest.TestCase):
    def test_map_scene_shows_palette_roads_rivers_lake_mark_and_pin(self):
        display = Display().start()
        workdir = tempfile.mkdtemp(prefix="hw-map-scene-")
        client = Client(display, workdir, None)
        try:
            client.start(command=[SCENE])
            client.wait_for_output("map scene ready")
            client.move(1000, 20)
            forest = cell(0, 0)
            shot = client.wait_for_screen("map-scene", lambda s: near(s.pixel(*forest), FOREST, 6))

            # Palette colours at the centres of flat hexes (no glyph there), and the lake.
            expected = {cell(0, 0): FOREST, cell(0, -1): SAND, cell(-1, 0): WATER}
            # The road runs north to south through its hex, the river leaves to the east: sample
            # the palette beside them.
            plain, fields = cell(0, 1), cell(1, 0)
            expected[(plain[0] + 20, plain[1])] = PLAIN
            expected[(fields[0] - 20, fields[1])] = SETTLED_FIELDS
            expected[(plain[0], plain[1] + 25)] = ROAD
            # Halfway from the centre to the north-east side's midpoint.
            expected[(fields[0] + 19, fields[1] - 11)] = WATER
            for (x, y), colour in expected.items():
                self.assertTrue(near(shot.pixel(x, y), colour, 8), f"({x}, {y}): {shot.pixel(x, y)} not {colour}")

            # The hills hex carries its black glyph.
            hills = cell(1, -1)
            dark = shot.count((hills[0] - 30, hills[1] - 30, 60, 50), lambda p: sum(p) < 90)
            self.assertGreater(dark, 20)

            # The mark is an X over its place; the party pin's head sits 12 pixels above its tip.
            mark = world(-2640, -1760)
            self.assertTrue(reddish(shot.pixel(*mark)), shot.pixel(*mark))
            pin = world(2640, 1760)
            self.assertTrue(reddish(shot.pixel(pin[0], pin[1] - 12)), shot.pixel(pin[0], pin[1] - 12))
        finally:
            code = client.close() if client.proc else None
            display.stop()
            os.makedirs(ARTIFACTS, exist_ok=True)
            if os.path.exists(client.log_path):
                shutil.copy(client.log_path, os.path.join(ARTIFACTS, "map-scene-client.log"))
            shutil.rmtree(workdir, ignore_errors=True)
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
