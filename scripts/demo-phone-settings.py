#!/usr/bin/env python3
"""Writes the demo phone's settings file as the application stores it, so
that the demo starts with its Music folder chosen as the music source.

  demo-phone-settings.py FILE DEVICE_ID MUSIC_FOLDER

The file is a Qt data stream at version Qt_4_6 (big-endian): magic, file
version 17, software version, picture, latest backup date, then the
transfer rules: the three phone-to-computer rules switched off (as a new
phone gets them) and one computer-to-phone music rule, switched on, whose
source is the folder. Only the standard library is used.
"""

import struct
import sys

MAGIC = 0x5B170000
FILE_VERSION = 17

MUSIC = '59c46337-fdb1-4448-ab9d-d54d34eca627'
IMAGE = '922b2703-1562-4c5d-9319-e5e1be80ce91'
VIDEO = '911ac343-c951-421f-aa9e-6bbad1ca3b15'
STORAGE_MUSIC = '7da08a5b-ba87-4837-8c76-05366212de00'
STORAGE_IMAGES = 'a024038f-f481-489f-80f6-62d219c5d474'
STORAGE_VIDEO = '67f04707-c366-4cb7-832c-5fe438fff201'
CUSTOM_FOLDER = 'c6eaeb3d-ead7-4af3-8b97-a103d9a9c4f3'
NULL = '00000000-0000-0000-0000-000000000000'


def u8(v):
    return struct.pack('>B', v)


def u32(v):
    return struct.pack('>I', v)


def i32(v):
    return struct.pack('>i', v)


def u64(v):
    return struct.pack('>Q', v)


def string(text):
    """A QString: its byte length and UTF-16 code units; a null one as ~0."""
    if text is None:
        return u32(0xFFFFFFFF)
    data = text.encode('utf-16-be')
    return u32(len(data)) + data


def uuid(text):
    """A QUuid: data1, data2, data3 big-endian, then the eight bytes of data4."""
    hexes = text.replace('-', '')
    return bytes.fromhex(hexes)


def ids(values):
    return u32(len(values)) + b''.join(uuid(v) for v in values)


def rule_base(lib_type, folder_type, lib_id, enabled, path):
    return (u8(enabled) + u8(False) + u64(0) + uuid(lib_type) + uuid(folder_type) + uuid(lib_id) + string(path)
            + ids([]))


def from_rule(lib_type, folder_type):
    return rule_base(lib_type, folder_type, NULL, False, None) + uuid(NULL) + u8(False)


def to_folder_rule(lib_type, folder_type, folder):
    # Selected albums, artists, tracks and videos (none), the counts and
    # sizes of the last sync (none) and the item anchors (none).
    return (rule_base(lib_type, folder_type, CUSTOM_FOLDER, True, folder) + ids([]) * 4 + u32(0) * 2 + u64(0) * 2
            + u32(0))


def settings_file(device_id, music_folder):
    rules = string(device_id) + i32(3) + i32(1)
    for lib_type, folder_type in ((MUSIC, STORAGE_MUSIC), (IMAGE, STORAGE_IMAGES), (VIDEO, STORAGE_VIDEO)):
        rules += from_rule(lib_type, folder_type)
    rules += i32(1) + to_folder_rule(MUSIC, STORAGE_MUSIC, music_folder)
    rules += i32(0) + i32(0)  # no content items, no artists
    # No software version yet (the phone's picture is read at the first
    # connection), no picture, no backup (an invalid date is day 0).
    return u32(MAGIC) + u32(FILE_VERSION) + string('') + u32(0xFFFFFFFF) + u32(0) + rules


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], 'wb') as f:
        f.write(settings_file(argv[2], argv[3]))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
