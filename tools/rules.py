"""The referee shared by the match runner and the board: fives under the three rules, Black's renju
fouls judged exactly, and a full board.

Standard library only, so that it runs wherever python3 does.
"""

EMPTY, BLACK, WHITE, WALL = 0, 1, 2, 3
COLOUR_NAMES = {BLACK: "Black", WHITE: "White"}

RULE_FREE, RULE_EXACT, RULE_RENJU = 0, 1, 4
RULE_NAMES = {RULE_FREE: "freestyle", RULE_EXACT: "exact five", RULE_RENJU: "renju"}

NO_FOUL, DOUBLE_THREE, DOUBLE_FOUR, OVERLINE = 0, 1, 2, 3
FOUL_NAMES = {DOUBLE_THREE: "double three", DOUBLE_FOUR: "double four", OVERLINE: "overline"}

# Wall cells framing each extracted line: the foul tests look up to 6 cells before a window start
# and 9 after it, and no window starts outside the board.
PAD = 10


class Board:
    """A square board under one rule. cells[y][x]; x is the column, y the row, as in the protocol."""

    def __init__(self, size, rule=RULE_FREE):
        self.size = size
        self.rule = rule
        self.cells = [[EMPTY] * size for _ in range(size)]
        self.stones = 0

    def on_board(self, x, y):
        return 0 <= x < self.size and 0 <= y < self.size

    def get(self, x, y):
        return self.cells[y][x] if self.on_board(x, y) else WALL

    def place(self, x, y, colour):
        self.cells[y][x] = colour
        self.stones += 1

    def full(self):
        return self.stones == self.size * self.size

    def run_length(self, x, y, dx, dy):
        """Length of the run of the stone at (x, y) along (dx, dy), the stone included."""
        colour = self.cells[y][x]
        n = 1
        for sign in (1, -1):
            cx, cy = x + sign * dx, y + sign * dy
            while self.get(cx, cy) == colour:
                n += 1
                cx, cy = cx + sign * dx, cy + sign * dy
        return n

    def makes_five(self, x, y):
        """Whether the stone at (x, y) wins: five or more under freestyle and for White under renju,
        exactly five under exact five and for Black under renju."""
        colour = self.cells[y][x]
        exact = self.rule == RULE_EXACT or (self.rule == RULE_RENJU and colour == BLACK)
        for dx, dy in ((1, 0), (0, 1), (1, 1), (1, -1)):
            n = self.run_length(x, y, dx, dy)
            if n == 5 or (n > 5 and not exact):
                return True
        return False

    def play(self, x, y, colour):
        """Places a legal move and judges it: None while the game goes on, else (winner or None,
        reason code, text)."""
        self.place(x, y, colour)
        if self.makes_five(x, y):
            return colour, "five", f"{COLOUR_NAMES[colour]} made five"
        if self.rule == RULE_RENJU and colour == BLACK:
            foul = self.renju_foul(x, y)
            if foul:
                return WHITE, "foul", f"Black's {FOUL_NAMES[foul]} foul"
        if self.full():
            return None, "draw", "board full"
        return None

    # Renju fouls, judged exactly: a three counts only when one of its key points is a legal
    # Black move that makes a straight four, which needs the same test on the key point.

    def _line_cell(self, x, y, d, q):
        n = self.size
        if d == 0:
            return x, q
        if d == 1:
            return q, y
        if d == 2:
            return x + y - q, q
        return x - y + n - 1 - q, n - 1 - q

    def _line(self, x, y, d):
        n = self.size
        line = [WALL] * (n + 2 * PAD)
        for q in range(n):
            line[q + PAD] = self.get(*self._line_cell(x, y, d, q))
        return line, (y, x, y, n - 1 - y)[d] + PAD

    def _windows(self, p, k):
        return range(max(PAD, p - k + 1), min(PAD + self.size - k, p) + 1)

    def _line_five(self, line, p):
        return any(all(line[s + i] == BLACK for i in range(5)) and line[s - 1] != BLACK
                   and line[s + 5] != BLACK for s in self._windows(p, 5))

    def _line_overline(self, line, p):
        return any(all(line[s + i] == BLACK for i in range(6)) for s in self._windows(p, 6))

    def _line_four_count(self, line, p):
        for s in self._windows(p, 5):
            w = line[s - 1:s + 10]  # w[i + 1] is window cell i
            window = w[1:6]
            if window.count(BLACK) != 4 or window.count(EMPTY) != 1:
                continue
            if w[0] == BLACK or w[6] == BLACK:
                continue
            gap = window.index(EMPTY)
            rel = p - s
            # Two fours sharing the stone on one line: X.XXX.X, XX.XX.XX, XXX.X.XXX.
            if gap == 1 and w[6] == EMPTY and w[7] == BLACK and w[8] != BLACK and rel >= 2:
                return 2
            if gap == 2 and w[6] == EMPTY and w[7] == BLACK and w[8] == BLACK and w[9] != BLACK \
                    and rel >= 3:
                return 2
            if gap == 3 and w[6] == EMPTY and w[7] == BLACK and w[8] == BLACK and w[9] == BLACK \
                    and w[10] != BLACK and rel == 4:
                return 2
            return 1
        return 0

    def _line_three_key_points(self, line, p):
        for s in self._windows(p, 4):
            window = line[s:s + 4]
            if window.count(BLACK) != 3 or window.count(EMPTY) != 1:
                continue
            gap = window.index(EMPTY)
            if gap in (1, 2):
                if line[s - 1] == EMPTY and line[s + 4] == EMPTY and line[s - 2] != BLACK \
                        and line[s + 5] != BLACK:
                    return [s + gap]
            elif gap == 3:
                if line[s - 1] == EMPTY and line[s - 2] != BLACK and line[s + 4] != BLACK:
                    keys = []
                    if line[s + 4] == EMPTY and line[s + 5] != BLACK:
                        keys.append(s + 3)
                    if line[s - 2] == EMPTY and line[s - 3] != BLACK:
                        keys.append(s - 1)
                    if keys:
                        return keys
            # .XXX is judged in the window one cell to the right, as XXX.
        return []

    def five_after_move(self, x, y):
        placed = self.cells[y][x] == EMPTY
        if placed:
            self.cells[y][x] = BLACK
        try:
            return any(self._line_five(*self._line(x, y, d)) for d in range(4))
        finally:
            if placed:
                self.cells[y][x] = EMPTY

    def renju_foul(self, x, y):
        """Foul code of a Black move at (x, y) (tested in place when a Black stone is there)."""
        if self.rule != RULE_RENJU or self.cells[y][x] == WHITE:
            return NO_FOUL
        placed = self.cells[y][x] == EMPTY
        if placed:
            self.cells[y][x] = BLACK
        try:
            lines = [self._line(x, y, d) for d in range(4)]
            if any(self._line_five(line, p) for line, p in lines):
                return NO_FOUL
            if sum(self._line_four_count(line, p) for line, p in lines) >= 2:
                return DOUBLE_FOUR
            threes = 0
            for d, (line, p) in enumerate(lines):
                for q in self._line_three_key_points(line, p):
                    kx, ky = self._line_cell(x, y, d, q - PAD)
                    # A key point that completes a five makes the shape a four, not a three.
                    if self.renju_foul(kx, ky) == NO_FOUL and not self.five_after_move(kx, ky):
                        threes += 1
                        break
                if threes >= 2:
                    return DOUBLE_THREE
            if any(self._line_overline(line, p) for line, p in lines):
                return OVERLINE
            return NO_FOUL
        finally:
            if placed:
                self.cells[y][x] = EMPTY
