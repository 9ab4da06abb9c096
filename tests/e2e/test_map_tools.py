"""The game master's map tools: a brushed row, undone in part and redone, then exported as a PNG,
while a member watches every step live."""
import os
import re
import sys
import unittest

from harness import CIVILIZATION, TROPICAL, WILDERNESS, Journey, Screenshot, near
from test_map_building import WINDOW_H, WINDOW_W, at_level, hex_filled, hex_pixel, is_, login_and_open

EXPORT_2X = (WINDOW_W - 150 + 66 + 24 + 12, 187 + 16)  # "2x" of the Export panel
ROW = [(-1, 1), (0, 1), (1, 1)]


def painted(cells):
    return lambda s: all(hex_filled(q, r, CIVILIZATION)(s) for q, r in cells)


def empty(cells):
    return lambda s: all(not hex_filled(q, r, CIVILIZATION)(s) for q, r in cells)


def export_hex(centre, radius, q, r):
    """Where a hex's centre lies in the exported picture, from the layout the client reported."""
    gap = radius / 25  # 2 pixels at 50
    col_step, row_step = 0.75 * (2 * radius - gap), 3 ** 0.5 * radius - gap
    return int(round(centre[0] + col_step * q)), int(round(centre[1] + row_step * (q / 2 - r)))


class MapToolsJourneys(unittest.TestCase):
    def test_game_master_brushes_undoes_redoes_and_exports_while_a_member_watches(self):
        with Journey("map-tools") as j:
            pictures = os.path.join(j.workdir, "pictures")
            os.environ["XDG_PICTURES_DIR"] = pictures
            j.server.seed_world("gm", "quill", "Buildland", member=("mia", "lantern", "Tenser"))
            gm = j.start_client()
            login_and_open(gm, "gm", "quill", (40, 136), "Buildland")
            mia = j.start_second_client("member")
            login_and_open(mia, "mia", "lantern", (WINDOW_W - 264, 136), "Buildland")
            watchers = ((gm, "gm"), (mia, "member"))
            for client, who in watchers:
                client.move(WINDOW_W - 20, WINDOW_H - 20)
                client.wait_for_screen(f"{who}-1-campaign", lambda s: at_level(TROPICAL, 1)(s)
                                       and hex_filled(1, 0, WILDERNESS)(s), timeout=15)

            # One hex painted with the picker loads the brush with its value.
            gm.click(*hex_pixel(-1, 0))
            x, y = hex_pixel(-1, 0)
            shot = gm.wait_for_screen("gm-2-habitation", lambda s: s.find((x - 250, y - 160, 500, 120),
                                                                           is_(CIVILIZATION, 6)) is not None)
            gm.click(*shot.find((x - 250, y - 160, 500, 120), is_(CIVILIZATION, 6)))
            for client, who in watchers:
                client.wait_for_screen(f"{who}-3-first", painted([(-1, 0)]))

            # The brushed row: one press, three hexes.
            gm.drag([hex_pixel(q, r) for q, r in ROW])
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            for client, who in watchers:
                client.wait_for_screen(f"{who}-4-row", painted(ROW))

            # Two undone, newest first; one redone.
            gm.key("ctrl+z")
            gm.key("ctrl+z")
            for client, who in watchers:
                client.wait_for_screen(f"{who}-5-undone", lambda s: painted(ROW[:1])(s) and empty(ROW[1:])(s))
            gm.key("ctrl+shift+z")
            for client, who in watchers:
                client.wait_for_screen(f"{who}-6-redone", lambda s: painted(ROW[:2])(s) and empty(ROW[2:])(s))

            gm.click(*EXPORT_2X)
            gm.wait_for_line("exported map to ")
            found = re.search(r"exported map to (\S+) \((\d+)x(\d+), centre ([\d.]+),([\d.]+), hex radius ([\d.]+)\)",
                              gm.output())
            self.assertIsNotNone(found, gm.output())
            path = found.group(1)
            width, height = int(found.group(2)), int(found.group(3))
            centre = (float(found.group(4)), float(found.group(5)))
            radius = float(found.group(6))
            self.assertTrue(path.startswith(os.path.join(pictures, "Hexwarden")), path)
            self.assertTrue(path.endswith("Buildland-Campaign-2x.png"), path)
            self.assertEqual(radius, 100)
            # A real picture of the whole painted area, not an empty or screen-sized file.
            self.assertGreater(os.path.getsize(path), 5000)
            picture = Screenshot(path, (0, 0))
            self.assertEqual((picture.width, picture.height), (width, height))
            for (q, r), colour in (((-1, 0), CIVILIZATION), ((-1, 1), CIVILIZATION), ((0, 1), CIVILIZATION),
                                   ((1, 0), WILDERNESS)):
                px, py = export_hex(centre, radius, q, r)
                self.assertTrue(near(picture.pixel(px, py), colour), f"{(q, r)}: {picture.pixel(px, py)}")
            px, py = export_hex(centre, radius, 1, 1)
            self.assertFalse(near(picture.pixel(px, py), CIVILIZATION), "the hex undone and not redone")

            self.assertEqual(mia.close(), 0)
            self.assertEqual(gm.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
