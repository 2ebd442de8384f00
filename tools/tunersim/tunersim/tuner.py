"""The simulated tuner itself: its state, the commands it answers and how it answers them, the
faults a reply can meet, and the figures of the serial line a host sets."""

import copy
import termios
import time

CR = b"\r"
OK = b"OK\r"
NG_REPLY = b"NG\r\nOK\r"

# Key codes accepted by REMOTE.
KEY_BUTTON_FIRST = 8      # 8..19 = button 1..12
KEY_BUTTON_LAST = 19
KEY_CH_UP = 23
KEY_CH_DOWN = 26
KEY_NET_DTT = 5
KEY_NET_BS = 2

BUTTONS = 12


def _table(entries):
    return [(ch, name.encode("cp932")) for ch, name in entries]


# (channel, programme name) per button, one table per network.
# DTT button 1 deliberately holds double-byte characters whose second byte
# is 0x5C (表 = 95 5C, ソ = 83 5C) to catch hosts that treat it as '\'.
DEFAULT_CHANNELS = {
    "DTT": _table([
        ("011", "表彰式ソング特集"),
        ("021", "ニュース7"),
        ("031", "きょうの料理"),
        ("041", "天気予報"),
        ("051", "ドラマ「海の街」"),
        ("061", "朝の情報ワイド"),
        ("071", "サッカー中継"),
        ("081", "アニメ劇場"),
        ("091", "映画の時間"),
        ("101", "歌謡ショー"),
        ("111", "旅番組 ふるさと紀行"),
        ("121", "深夜のニュース"),
    ]),
    "BS": _table([
        ("101", "BSニュース"),
        ("103", "世界の車窓"),
        ("141", "BS時代劇"),
        ("151", "ドキュメント 地球"),
        ("161", "ゴルフ中継"),
        ("171", "韓流ドラマ"),
        ("181", "BS映画劇場"),
        ("191", "大相撲中継"),
        ("193", "音楽ライブ"),
        ("200", "ショッピング"),
        ("211", "囲碁・将棋"),
        ("222", "BS能楽堂"),
    ]),
}

DEFAULT_BER = 12

# Faults a tuner's reply can meet, one drawn per command from the tuner's table (see
# Simulator.draw_fault): the reply as it is; line noise before it; the reply in pieces with
# pauses; a NUL after every byte; the status without its programme line; no reply to this one
# command; the reply after the host's 35-second exchange has given up; the tuner switched off
# just before the command; the tuner unplugged as the command arrives and plugged in again.
FAULTS = ("normal", "noise", "split", "nul", "noprogram", "mute", "late", "off", "unplug")
NOISE = b"\x1b#~\xa5noise\x7f!\r\n"
SPLIT_PIECE, SPLIT_PAUSE_MS = 7, 60
LATE_MS = 36000
UNPLUG_MS = 300

SPEEDS = {
    getattr(termios, "B%d" % b): b
    for b in (0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400,
              4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800,
              500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000,
              2500000, 3000000, 3500000, 4000000)
    if hasattr(termios, "B%d" % b)
}
CRTSCTS = getattr(termios, "CRTSCTS", 0x80000000)
TIOCEXCL = getattr(termios, "TIOCEXCL", 0x540C)
TIOCNXCL = getattr(termios, "TIOCNXCL", 0x540D)
CSIZES = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}


def now_us():
    """Microseconds of the system-wide monotonic clock, the same in every simulator."""
    return time.monotonic_ns() // 1000


class Tuner:
    """Tuner state plus the logic that turns a command into a reply."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.power = True
        self.obeys_switch = True  # False: answers SETPOWER and stays as it is
        # A tuner that takes a moment to start: switched on, it reports power off and ignores
        # keys for start_ms milliseconds.
        self.start_ms = 0
        self.starting_until = 0.0
        self.network = "DTT"
        self.buttons = {"DTT": 1, "BS": 1}   # last button per network
        self.ber = DEFAULT_BER
        self.channels = copy.deepcopy(DEFAULT_CHANNELS)

    @property
    def button(self):
        return self.buttons[self.network]

    def current(self):
        return self.channels[self.network][self.button - 1]

    def set_button(self, n):
        self.buttons[self.network] = n

    def set_program(self, name):
        ch, _ = self.current()
        self.channels[self.network][self.button - 1] = (ch, name)

    def state_line(self):
        return "power=%s network=%s button=%d channel=%s ber=%d" % (
            "on" if self.power else "off", self.network, self.button,
            self.current()[0], self.ber)

    def starting(self):
        return self.power and time.monotonic() < self.starting_until

    def status(self):
        if not self.power or self.starting():
            return b"POWER:off\r\n" + OK
        ch, name = self.current()
        return (b"POWER:on\r\n"
                b"NETWORK:" + self.network.encode() + b"\r\n"
                b"CHANNEL:" + ch.encode() + b"\r\n"
                b"PROGRAM:" + name + b"\r\n"
                b"screen=1920x1080\r\n"
                b"BitErrorRate=2.0E-05 (" + str(self.ber).encode() + b")\r\n"
                + OK)

    def press(self, key):
        # Keys act whatever the power state, but not while the tuner is starting; unknown keys
        # are accepted and do nothing.
        if self.starting():
            return
        if KEY_BUTTON_FIRST <= key <= KEY_BUTTON_LAST:
            self.set_button(key - KEY_BUTTON_FIRST + 1)
        elif key == KEY_CH_UP:
            self.set_button(self.button % BUTTONS + 1)
        elif key == KEY_CH_DOWN:
            self.set_button((self.button - 2) % BUTTONS + 1)
        elif key == KEY_NET_DTT:
            self.network = "DTT"
        elif key == KEY_NET_BS:
            self.network = "BS"

    def handle(self, line):
        """Apply one command (without CR) and return the normal reply."""
        words = line.split(b" ")
        if line == b"GETSTAT":
            return self.status()
        if len(words) == 2 and words[0] == b"SETPOWER" \
                and words[1] in (b"on", b"off"):
            if self.obeys_switch:
                if words[1] == b"on" and not self.power:
                    self.starting_until = time.monotonic() + self.start_ms / 1000.0
                self.power = words[1] == b"on"
            return OK
        if len(words) == 2 and words[0] == b"REMOTE" and words[1].isdigit():
            self.press(int(words[1]))
            return OK
        return NG_REPLY

