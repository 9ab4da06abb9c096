"""A game master runs a play session from the client while a player in the party follows the log."""
import sys
import unittest

from harness import WILDERNESS, Journey, near
from test_map_building import at_level, hex_pixel, login_and_open

WINDOW_W, WINDOW_H = 1024, 768
BUTTON_GRAY = (119, 116, 112)
BUTTON_HOVER_GRAY = (129, 126, 122)
BUTTON_BORDER = (68, 66, 63)
BUTTON_TEXT = (59, 208, 216)
BUTTON_TEXT_HOVER = (84, 247, 255)
DARK_PARCHMENT = (171, 150, 117)
PIN_RED = (133, 40, 25)
# The Session Manager, first placed centred (360 wide, two thirds of the window high) and then
# dragged to the right, off the places at the map's centre.
PLACED = (332, 128, 360, 512)
MANAGER = (632, 128, 360, 512)
PIXELS_PER_YARD = 3 ** 0.5 * 50 / 1760


def button_pixel(p):
    return any(near(p, c, 6) for c in (BUTTON_GRAY, BUTTON_HOVER_GRAY, BUTTON_BORDER, BUTTON_TEXT, BUTTON_TEXT_HOVER))


def buttons_on_line(shot, y, x0=0, x1=WINDOW_W):
    """The (start, end) x ranges of text buttons crossing the line y; the text's smoothed edges
    leave gaps of a few pixels in a button's colours."""
    runs, start, last = [], None, None
    for x in range(x0, x1):
        if button_pixel(shot.pixel(x, y)):
            if start is None or x - last > 4:
                if start is not None and last - start > 12:
                    runs.append((start, last + 1))
                start = x
            last = x
    if start is not None and last - start > 12:
        runs.append((start, last + 1))
    return runs


def text_mask(shot, rect, is_ink):
    """The ink of a text in `rect` as a set of points relative to its top-left ink pixel."""
    x0, y0, w, h = rect
    points = [(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w) if is_ink(shot.pixel(x, y))]
    if not points:
        return frozenset()
    left, top = min(x for x, _ in points), min(y for _, y in points)
    return frozenset((x - left, y - top) for x, y in points)


def same_text(a, b):
    """Two masks of the same text in the same font agree almost everywhere."""
    if not a or not b:
        return False
    return len(a & b) / len(a | b) > 0.9


def changed(a, b):
    """A text of the same rendering changed: more than its edges' noise, even by one glyph (which
    same_text, made for two renderings, would let pass)."""
    return len(a ^ b) > 12


def dark(p):
    return sum(p) < 200


TOWN = (WINDOW_W / 2 + 100 * PIXELS_PER_YARD, WINDOW_H / 2 - 100 * PIXELS_PER_YARD)
DUNGEON = (WINDOW_W / 2 - 100 * PIXELS_PER_YARD, WINDOW_H / 2 + 100 * PIXELS_PER_YARD)
FIRST_ROW = MANAGER[1] + 196
SECOND_ROW = FIRST_ROW + 28
# The Edit Time window of the second row: three quarters of the width, 100 high, right under the row.
EDITOR = (128, SECOND_ROW + 28 + 4, 768, 100)
SESSION, SESSION_EVENT, CHARACTER, POINT_OF_INTEREST = 10, 11, 4, 7
SESSION_STATE_STARTED = 1


def log_row(shot, row):
    """The time buttons of the game master's log row starting at y = row."""
    return buttons_on_line(shot, row + 14, MANAGER[0] + 28, MANAGER[0] + 200)


class SessionJourneys(unittest.TestCase):
    def row_button(self, client, name, index, count):
        """Clicks the index-th of `count` buttons of the button row."""
        shot = client.wait_for_screen(name, lambda s: len(buttons_on_line(s, 26)) == count)
        start, end = buttons_on_line(shot, 26)[index]
        client.click((start + end) // 2, 26)

    def at_the_adventure_level(self, j):
        """The game master and a player with Tenser in Partyland, both down at the Adventure level,
        where the town and the dungeon are."""
        j.server.seed_world("gm", "quill", "Partyland", member=("mia", "lantern", "Tenser"))
        gm = j.start_client()
        login_and_open(gm, "gm", "quill", (40, 136), "Partyland")
        mia = j.start_second_client("player")
        login_and_open(mia, "mia", "lantern", (WINDOW_W - 264, 136), "Partyland")
        for client, who in ((gm, "gm"), (mia, "player")):
            client.move(WINDOW_W - 20, WINDOW_H - 20)
            client.wait_for_screen(f"{who}-1-campaign", lambda s: len(buttons_on_line(s, 26)) >= 3, timeout=15)
            client.wheel(*hex_pixel(1, 0))
            client.move(WINDOW_W - 20, WINDOW_H - 20)
            # The next wheel is aimed at a hex of the domain level: it waits until that level shows.
            client.wait_for_screen(f"{who}-2-domain", at_level(WILDERNESS, 2))
            client.wheel(*hex_pixel(0, 1))
            client.move(WINDOW_W - 20, WINDOW_H - 20)
        return gm, mia

    def open_manager(self, gm, first_time):
        """The game master's Session button (Back, Personae, Places, Add, Session); the first time
        the window is dragged to the right, off the places at the map's centre, where it then stays."""
        self.row_button(gm, "gm-3-adventure", 4, 5)
        at = PLACED if first_time else MANAGER
        gm.wait_for_screen("gm-4-manager", lambda s: s.count((at[0] + 80, at[1] + 40, 80, 30), button_pixel) > 100)
        if first_time:
            gm.drag([(PLACED[0] + 200 + 50 * step, PLACED[1] + 300) for step in range(7)])
            gm.wait_for_screen("gm-4-moved", lambda s: s.count((MANAGER[0] + 80, MANAGER[1] + 40, 80, 30),
                                                               button_pixel) > 100)

    def top_right_button(self, gm, name):
        """Start or End, at the manager's top right."""
        shot = gm.wait_for_screen(name, lambda s: buttons_on_line(
            s, MANAGER[1] + 16, MANAGER[0] + 200, MANAGER[0] + MANAGER[2] - 29) != [])
        start, end = buttons_on_line(shot, MANAGER[1] + 16, MANAGER[0] + 200, MANAGER[0] + MANAGER[2] - 29)[0]
        gm.click((start + end) // 2, MANAGER[1] + 16)

    def start_with_tenser(self, gm, starts):
        gm.click(MANAGER[0] + 100, MANAGER[1] + 52)  # "Add": Personae opens to choose
        gm.wait_for_screen("gm-5-choose", lambda s: s.count((26, 100, 200, 30), dark) > 50)
        gm.click(60, 116)  # "Tenser" - Idle
        # The party of one: Start appears at the window's top right.
        self.top_right_button(gm, "gm-6-party")
        gm.wait_for_output_count("setting started_at", starts)

    def set_speed(self, gm):
        track = MANAGER[1] + 130 + 16
        shot = gm.wait_for_screen("gm-7-started", lambda s: s.find((MANAGER[0] + 100, track - 4, 250, 8),
                                                                   lambda p: near(p, DARK_PARCHMENT, 6)))
        left = min(x for x in range(MANAGER[0] + 100, MANAGER[0] + 350)
                   if near(shot.pixel(x, track), DARK_PARCHMENT, 6))
        gm.click(left + 60, track)

    def travel_to_dungeon(self, gm):
        """The party pin, standing at the town, dragged onto the dungeon: the log's first row."""
        # Dropped a few pixels past the dungeon, away from the town: it snaps to the dungeon.
        gm.drag([(int(TOWN[0] + (DUNGEON[0] - TOWN[0] - 5) * step / 5),
                  int(TOWN[1] - 10 + (DUNGEON[1] - TOWN[1] + 5) * step / 5)) for step in range(6)])
        gm.move(WINDOW_W - 20, WINDOW_H - 20)
        gm.wait_for_screen("gm-10-travelled", lambda s: log_row(s, FIRST_ROW) != [])
        # The event snapped to the dungeon: the pin's head now stands right above it.
        head = (int(DUNGEON[0]), int(DUNGEON[1]) - 12)
        gm.wait_for_screen("gm-10-at-dungeon", lambda s: s.count((head[0] - 5, head[1] - 5, 11, 11),
                                                                 lambda p: near(p, PIN_RED, 12)) > 80)

    def stay(self, gm):
        """Stay awhile: a second row, an hour later."""
        def stay_buttons(s):
            return buttons_on_line(s, MANAGER[1] + 163 + 16, MANAGER[0] + 100, MANAGER[0] + 300)
        stay = stay_buttons(gm.wait_for_screen("gm-11-events", lambda s: len(stay_buttons(s)) == 1))
        gm.click((stay[0][0] + stay[0][1]) // 2, MANAGER[1] + 163 + 16)
        gm.move(WINDOW_W - 20, WINDOW_H - 20)
        gm.wait_for_screen("gm-12-stayed", lambda s: log_row(s, SECOND_ROW) != [])

    def end(self, gm):
        self.top_right_button(gm, "gm-19-before-end")
        gm.move(WINDOW_W - 20, WINDOW_H - 20)
        # The game master's window goes, as the player's does: no log rows are left.
        gm.wait_for_screen("gm-20-ended", lambda s: log_row(s, FIRST_ROW) == [])

    def test_game_master_runs_a_session_and_the_player_in_the_party_sees_the_same_log(self):
        with Journey("sessions") as j:
            gm, mia = self.at_the_adventure_level(j)
            # The player's row: Back, Personae, Places, and Session, where past sessions are read.
            mia.wait_for_screen("player-3-adventure", lambda s: len(buttons_on_line(s, 26)) == 4)
            self.open_manager(gm, first_time=True)
            self.start_with_tenser(gm, 1)
            # Running: the slider on the speed, then the Session button at the player's.
            self.set_speed(gm)
            self.row_button(mia, "player-8-session-button", 3, 4)
            mia.wait_for_screen("player-9-manager", lambda s: s.count(PLACED, dark) > 200)
            self.travel_to_dungeon(gm)
            self.stay(gm)

            # A time button's text, blue on gray, padded by 8 pixels each side.
            widths = {}

            def gm_times(shot):
                masks = []
                for i, row in enumerate((FIRST_ROW, SECOND_ROW)):
                    x0, x1 = log_row(shot, row)[0]
                    widths[i] = x1 - x0 - 12
                    masks.append(text_mask(shot, (x0 + 2, row, x1 - x0 - 4, 28),
                                           lambda p: near(p, BUTTON_TEXT, 40) or near(p, BUTTON_TEXT_HOVER, 40)))
                return masks

            # The player's rows sit higher (no speed slider above them), the times as plain text.
            def player_times(shot):
                return [text_mask(shot, (PLACED[0] + 6, PLACED[1] + 163 + 28 * i + 2, widths[i], 26), dark)
                        for i in range(2)]

            before = gm_times(gm.screenshot("gm-13-before-retime"))
            # The player's log shows the same times.
            player_before = player_times(mia.wait_for_screen("player-13-log", lambda s: all(
                same_text(a, b) for a, b in zip(player_times(s), before)), timeout=15))

            # Retime the stay: its time opens the editor, and the time line dragged to the right
            # (ten minutes a pixel) makes it hours later.
            x0, x1 = log_row(gm.screenshot("gm-14-rows"), SECOND_ROW)[0]
            gm.click((x0 + x1) // 2, SECOND_ROW + 14)
            line_y = EDITOR[1] + 64 + 6
            gm.wait_for_screen("gm-15-editor", lambda s: s.count((EDITOR[0] + 16, line_y - 3, 300, 6),
                                                                 lambda p: near(p, DARK_PARCHMENT, 6)) > 500)
            gm.drag([(EDITOR[0] + 100 + 5 * step, line_y) for step in range(7)])
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            after = gm.wait_for_screen("gm-17-retimed", lambda s: changed(gm_times(s)[1], before[1]))
            after = gm_times(after)
            self.assertTrue(same_text(after[0], before[0]))
            mia.wait_for_screen("player-18-retimed", lambda s: changed(player_times(s)[1], player_before[1]) and all(
                same_text(a, b) for a, b in zip(player_times(s), after)), timeout=15)

            # End: the session is over for everyone; the player's window goes too.
            self.end(gm)
            # (Its title's place: the map's labels of the town and the dungeon lie lower.)
            mia.wait_for_screen("player-20-ended", lambda s: s.count((PLACED[0] + 5, PLACED[1] + 5, 200, 30), dark) == 0)

            self.assertEqual(mia.close(), 0)
            self.assertEqual(gm.close(), 0)

    def test_two_sessions_in_a_row_keep_one_calendar_and_the_party_where_it_went_through_a_server_restart(self):
        with Journey("two-sessions") as j:
            gm, mia = self.at_the_adventure_level(j)
            self.open_manager(gm, first_time=True)
            self.start_with_tenser(gm, 1)
            self.set_speed(gm)
            self.travel_to_dungeon(gm)

            # The server dies mid-session and comes back: both clients log in again on their own
            # and find the world and the running session's log as they left them.
            j.server.proc.kill()
            j.server.proc.wait()
            j.server.start()
            for client in (gm, mia):
                client.wait_for_line("reopening the world after a lost connection", timeout=30)
            gm.move(WINDOW_W - 20, WINDOW_H - 20)
            gm.wait_for_screen("gm-restart-log-kept", lambda s: log_row(s, FIRST_ROW) != [], timeout=20)
            self.stay(gm)
            self.end(gm)

            # The record: Tenser stands at the dungeon, where the log ended.
            dungeon = j.server.query("SELECT id FROM things WHERE type = ? AND name = ?",
                                     (POINT_OF_INTEREST, b"Deepdelve"))
            self.assertEqual(len(dungeon), 1)
            tenser = j.server.query("SELECT parent_id FROM things WHERE type = ?", (CHARACTER,))
            self.assertEqual(tenser, [(dungeon[0][0],)])
            ended = j.server.query("SELECT started_at, time FROM things WHERE type = ?", (SESSION,))
            self.assertEqual(len(ended), 1)
            latest = j.server.query("SELECT MAX(time) FROM things WHERE type = ?", (SESSION_EVENT,))[0][0]

            # The next session: the party forms at the dungeon, and game time goes on from the first.
            self.open_manager(gm, first_time=False)
            self.start_with_tenser(gm, 2)
            rows = j.server.query("SELECT started_at, description FROM things WHERE type = ? AND state = ?",
                                  (SESSION, SESSION_STATE_STARTED))
            self.assertEqual(len(rows), 1)
            started_at, description = rows[0]
            self.assertGreaterEqual(started_at, max(ended[0][1], latest))
            self.assertEqual(bytes(description), b"party formed at Deepdelve")

            self.assertEqual(mia.close(), 0)
            self.assertEqual(gm.close(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
