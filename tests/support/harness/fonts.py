# The tests' own fonts: a fontconfig file that offers the programs under
# test only the font files that the set-up's packages install (DejaVu from
# fonts-dejavu-core; Noto Sans and Cantarell for the tests that try those
# faces), with the usual sans, serif and monospace aliases, so that text is
# drawn in a sans face as on a desktop, whatever else the machine has
# installed. Nothing of the machine's or the user's fontconfig set-up is
# read (no /etc/fonts, no ~/.config/fontconfig).
#
# As a script (tests/with-display.sh runs it):
#   fonts.py FOLDER [SANS-FAMILY]   writes FOLDER/fonts.conf, prints its path
# Programs are given it with FONTCONFIG_FILE=that path.
#
# A face that is not installed is looked for under TEST_FONTS_ROOT too, when
# set: a folder that `dpkg -x` unpacked its package into, to try it before
# it is installed.
import os
import sys
from xml.sax.saxutils import escape

# Family: (package, folder, files). Regular and bold: menus use both.
FACES = {
    "DejaVu Sans": ("fonts-dejavu-core", "usr/share/fonts/truetype/dejavu",
                    ("DejaVuSans.ttf", "DejaVuSans-Bold.ttf")),
    "DejaVu Serif": ("fonts-dejavu-core", "usr/share/fonts/truetype/dejavu",
                     ("DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf")),
    "DejaVu Sans Mono": ("fonts-dejavu-core", "usr/share/fonts/truetype/dejavu",
                         ("DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf")),
    "Noto Sans": ("fonts-noto-core", "usr/share/fonts/truetype/noto",
                  ("NotoSans-Regular.ttf", "NotoSans-Bold.ttf")),
    "Cantarell": ("fonts-cantarell", "usr/share/fonts/opentype/cantarell",
                  ("Cantarell-Regular.otf", "Cantarell-Bold.otf")),
}
SERIF = "DejaVu Serif"
MONOSPACE = "DejaVu Sans Mono"
# The names programs ask for a sans face by: fontconfig's generic ones and
# Qt's default font without a desktop theme ("Sans Serif").
SANS_NAMES = ("sans-serif", "sans", "Sans Serif")
SERIF_NAMES = ("serif",)
MONOSPACE_NAMES = ("monospace", "mono", "Monospace")


def files(family):
    """The font files of `family`, as paths on this machine."""
    _, folder, names = FACES[family]
    installed = [os.path.join("/", folder, name) for name in names]
    unpacked = os.environ.get("TEST_FONTS_ROOT")
    if unpacked and not all(os.path.isfile(p) for p in installed):
        return [os.path.join(unpacked, folder, name) for name in names]
    return installed


def missing(family):
    """The files of `family` that are not there, with the package that has them."""
    package = FACES[family][0]
    return [(path, package) for path in files(family) if not os.path.isfile(path)]


def config(sans="DejaVu Sans", cache=None):
    """The text of a fontconfig file that offers `sans` for every sans name,
    DejaVu Serif and DejaVu Sans Mono for the others, and no other font.
    `cache`: a folder the programs may keep fontconfig's cache in."""
    families = dict.fromkeys([sans, SERIF, MONOSPACE])
    paths = [p for family in families for p in files(family)]
    folders = dict.fromkeys(os.path.dirname(p) for p in paths)
    lines = ['<?xml version="1.0"?>', '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">', "<fontconfig>"]
    lines += [f"  <dir>{escape(folder)}</dir>" for folder in folders]
    if cache:
        lines.append(f"  <cachedir>{escape(cache)}</cachedir>")
    # Of those folders, only the named files: a folder may hold more faces
    # from other packages (fonts-dejavu-extra shares DejaVu's).
    lines.append("  <selectfont>")
    lines.append("    <rejectfont>" + "".join(f"<glob>{escape(f)}/*</glob>" for f in folders) + "</rejectfont>")
    lines.append("    <acceptfont>" + "".join(f"<glob>{escape(p)}</glob>" for p in paths) + "</acceptfont>")
    lines.append("  </selectfont>")
    # A family that is not there falls back to the sans face.
    lines.append('  <match target="pattern"><edit name="family" mode="append_last">'
                 "<string>sans-serif</string></edit></match>")
    for names, family in ((SANS_NAMES, sans), (SERIF_NAMES, SERIF), (MONOSPACE_NAMES, MONOSPACE)):
        for name in names:
            lines.append(f'  <alias binding="same"><family>{escape(name)}</family>'
                         f"<prefer><family>{escape(family)}</family></prefer></alias>")
    lines.append("</fontconfig>")
    return "\n".join(lines) + "\n"


def write(folder, sans="DejaVu Sans", owner=None):
    """Writes `folder`/fonts.conf (and a cache folder beside it, owned by
    `owner`, a (uid, gid), when given) and returns the file's path: the
    value of FONTCONFIG_FILE for the programs under test."""
    cache = os.path.join(folder, "fontconfig-cache")
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(folder, "fonts.conf")
    with open(path, "w") as f:
        f.write(config(sans, cache))
    if owner is not None:
        for p in (cache, path):
            os.chown(p, *owner)
    return path


if __name__ == "__main__":
    print(write(sys.argv[1], *sys.argv[2:3]))
