"""A game master keeps a character's purse and notes and a place's secrets; the player sees the
purse, the history and the place's public notes, and never the game master's notes."""
import os
import subprocess
import sys
import unittest

from harness import PORT, SEED, Journey
from test_map_building import login_and_open

WINDOW_W, WINDOW_H = 1024, 768
PERSONAE_BUTTON, PLACES_BUTTON = (145, 30), (255, 30)
TENSER_ROW = (60, 115)  # the first row of the Personae panel
# First-open places of the windows, each beside the list it was opened from: the character sheet
# (300 wide) right of the Personae panel (at 10, 60, 300 wide), the ledger (a quarter of the screen
# wide) right of the sheet, both level with the panel; the place sheet against the screen's right
# edge, since the places list (500 wide, centred, its top at 192) leaves no room on either side.
SHEET_X, SHEET_Y = 10 + 300 + 8, 60
PLACE_X, PLACE_Y = WINDOW_W - 300, (WINDOW_H - 384) // 2
LEDGER_X, LEDGER_Y = SHEET_X + 300 + 8, SHEET_Y
# The end of the place sheet's "Notes:", clear of the map's hex edge that runs under its left side.
PLACE_NOTES_LABEL = (PLACE_X + 40, PLACE_Y + 40, 65, 32)
DEEPDELVE_ROW = (340, 192 + 80 + 14)  # second row of the places list, right of the Personae panel
WEALTH = (SHEET_X + 5, SHEET_Y + 92, 140, 26)
SHEET_TITLE = (SHEET_X + 5, SHEET_Y + 5, 90, 30)
MOVE_BUTTON = (SHEET_X + 212, SHEET_Y + 4, 44, 28)


def dark(p):
    return sum(p) < 200


def crop(shot, rect):
    x0, y0, w, h = rect
    return [shot.pixel(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w)]


class SheetsJourneys(unittest.TestCase):
    def probe(self, j, name, password):
        """Every thing of the world as the server sends it to this account, by name."""
        out = subprocess.run([SEED, "--probe", j.server.host, str(PORT), name, password, "Ledgerland"],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(os.path.join(os.environ.get("HW_ARTIFACTS", "."), f"sheets-probe-{name}.txt"), "w") as f:
            f.write(out.stdout)
        return [line for line in out.stdout.splitlines() if line.startswith("thing ")]

    def open_sheet_and_ledger(self, client, who):
        client.click(*PERSONAE_BUTTON)
        client.wait_for_screen(f"{who}-1-personae", lambda s: s.count((26, 100, 150, 30), dark) > 30)
        client.click(*TENSER_ROW)
        client.wait_for_screen(f"{who}-2-sheet", lambda s: s.count((SHEET_X + 5, SHEET_Y + 118, 80, 32), dark) > 30)
        client.click(*PERSONAE_BUTTON)  # the panel goes, the sheet stays
        client.click(SHEET_X + 245 + 15, SHEET_Y + 92 + 12)  # "Use"
        total = (LEDGER_X + 8, LEDGER_Y + 40, 150, 30)
        client.wait_for_screen(f"{who}-3-ledger", lambda s: s.count(total, dark) > 30)
        return LEDGER_X, LEDGER_Y

    def test_game_master_keeps_purse_notes_and_secrets_and_the_player_sees_only_the_public_part(self):
        with Journey("sheets") as j:
            j.server.seed_world("gm", "quill", "Ledgerland", member=("mia", "lantern", "Tenser"))
            gm = j.start_client()
            login_and_open(gm, "gm", "quill", (40, 136), "Ledgerland")
            mia = j.start_second_client("player")
            login_and_open(mia, "mia", "lantern", (WINDOW_W - 264, 136), "Ledgerland")

            # The game master earns 20 gold pieces and spends 7 in Tenser's ledger.
            lx, ly = self.open_sheet_and_ledger(gm, "gm")
            gold_field = (lx + 80, ly + 155 + 12)
            gm.click(*gold_field)
            gm.type("20")
            gm.click(lx + 205, gold_field[1])  # "Earn"
            gm.wait_for_line("got CreateThing Ack")
            mia.wait_for_output("type=Ledger Entry")
            gm.click(*gold_field)
            gm.key("End")
            gm.key("BackSpace")
            gm.key("BackSpace")
            gm.type("7")
            gm.click(lx + 150, gold_field[1])  # "Spend"
            history = (lx + 8, ly + 217, 200, 64)
            older = (history[0], history[1] + 32, 150, 32)  # the earning, pushed down by the spending
            gm_ledger = gm.wait_for_screen("gm-4-spent", lambda s: s.count(older, dark) > 30)

            # Notes on the sheet, saved.
            gm.click(SHEET_X + 40, SHEET_Y + 152 + 20)
            gm.type("Owes the guild")
            gm_sheet = gm.screenshot("gm-5-notes")
            # The game master's sheet is taller by the DM Notes box.
            gm.click(SHEET_X + 115 + 20, SHEET_Y + 480 + 6 * 32 - 50 + 12)  # "Save"
            gm.wait_for_screen("gm-5b-saved", lambda s: s.count(SHEET_TITLE, dark) == 0)

            # To the dungeon through the places list: Move on the reopened sheet, then the place.
            gm.click(*PERSONAE_BUTTON)
            gm.click(*TENSER_ROW)
            gm.click(*PERSONAE_BUTTON)
            still = gm.wait_for_screen("gm-6a-sheet", lambda s: s.count((26, 100, 150, 30), dark) == 0
                                       and s.count(SHEET_TITLE, dark) > 30)
            gm.click(SHEET_X + 210 + 20, SHEET_Y + 2 + 12)  # "Move"
            gm.wait_for_screen("gm-6-places", lambda s: s.count((270, 192 + 40, 90, 80), dark) > 60)
            gm.click(*DEEPDELVE_ROW)
            # Moved: the sheet's button reads "Move" again.
            gm.wait_for_screen("gm-6b-moved", lambda s: crop(s, MOVE_BUTTON) == crop(still, MOVE_BUTTON))
            gm.click(SHEET_X + 271 + 10, SHEET_Y + 9 + 10)  # the sheet's cross
            gm.wait_for_screen("gm-6c-closed", lambda s: s.count(SHEET_TITLE, dark) == 0)
            # The ledger, done with, is closed by its cross: the place sheet comes up where it stood.
            gm.click(LEDGER_X + 256 - 29 + 10, LEDGER_Y + 9 + 10)
            # (Its total's line, above the map's hex edge at y 129.)
            gm.wait_for_screen("gm-6d-ledger-closed", lambda s: s.count((LEDGER_X + 8, LEDGER_Y + 40, 150, 20),
                                                                         dark) == 0)

            # The place's notes, public and the game master's own, saved.
            gm.click(*DEEPDELVE_ROW)
            gm.click(*PLACES_BUTTON)  # the list goes, the sheet stays
            gm.wait_for_screen("gm-7-place", lambda s: s.count(PLACE_NOTES_LABEL, dark) > 30)
            gm.click(PLACE_X + 40, PLACE_Y + 74 + 20)
            gm.type("A cold wind blows")
            gm.click(PLACE_X + 40, PLACE_Y + 74 + 52 + 5 + 34 + 20)
            gm.type("The lich sleeps below")
            gm.screenshot("gm-8-place-notes")
            gm.click(PLACE_X + 115 + 20, PLACE_Y + 384 - 50 + 12)  # "Save"
            gm.wait_for_screen("gm-8b-saved", lambda s: s.count(PLACE_NOTES_LABEL, dark) == 0)
            gm.click(*PLACES_BUTTON)
            gm.click(*DEEPDELVE_ROW)
            gm.click(*PLACES_BUTTON)
            dm_label = (PLACE_X + 5, PLACE_Y + 131, 140, 32)
            gm_place = gm.wait_for_screen("gm-9-place-saved", lambda s: s.count(dm_label, dark) > 30)

            # What the server holds and what it sends the player.
            gm_things, mia_things = self.probe(j, "gm", "quill"), self.probe(j, "mia", "lantern")
            dungeon = next(line for line in gm_things if 'name="Deepdelve"' in line)
            self.assertIn('notes="The lich sleeps below"', dungeon)
            seen = next(line for line in mia_things if 'name="Deepdelve"' in line)
            self.assertIn('description="A cold wind blows"', seen)
            self.assertIn('notes=""', seen)
            self.assertFalse(any("lich" in line for line in mia_things))
            dungeon_id = dungeon.split(" id=")[1].split()[0]
            tenser = next(line for line in mia_things if 'name="Tenser"' in line)
            self.assertIn(f"parent={dungeon_id} ", tenser)
            self.assertIn('description="Owes the guild"', tenser)
            coins = sorted(line.split("quantity=")[1].split()[0] for line in mia_things if "type=Coin Stack" in line)
            self.assertEqual(coins, ["13"])
            entries = [line for line in mia_things if "type=Ledger Entry" in line]
            self.assertEqual([("state=9" in e and "quantity=20" in e, "state=4" in e and "quantity=7" in e)
                              for e in entries], [(True, False), (False, True)])

            # The player sees the same wealth and history as the game master.
            plx, ply = self.open_sheet_and_ledger(mia, "player")
            self.assertEqual((plx, ply), (lx, ly))
            mia_ledger = mia.wait_for_screen(
                "player-4-ledger", lambda s: crop(s, history) == crop(gm_ledger, history))
            total = (lx + 8, ly + 40, 200, 32)
            self.assertEqual(crop(mia_ledger, total), crop(gm_ledger, total))
            self.assertEqual(crop(mia_ledger, WEALTH), crop(gm_sheet, WEALTH))

            # The place's public notes, but neither the game master's notes nor Save.
            mia.click(SHEET_X + 271 + 10, SHEET_Y + 9 + 10)
            mia.click(*PLACES_BUTTON)
            mia.wait_for_screen("player-5-places", lambda s: s.count((270, 192 + 40, 90, 80), dark) > 60)
            mia.click(*DEEPDELVE_ROW)
            mia.click(*PLACES_BUTTON)
            public = (PLACE_X + 6, PLACE_Y + 75, 288, 50)
            mia_place = mia.wait_for_screen("player-6-place", lambda s: crop(s, public) == crop(gm_place, public))
            save = (PLACE_X + 115, PLACE_Y + 384 - 50, 60, 30)
            self.assertGreater(gm_place.count(dm_label, dark), 30)
            self.assertEqual(mia_place.count(dm_label, dark), 0)
            self.assertGreater(gm_place.count(save, dark), 10)
            self.assertEqual(mia_place.count(save, dark), 0)

            self.assertEqual(mia.close(), 0)
            self.assertEqual(gm.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
