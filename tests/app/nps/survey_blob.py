#!/usr/bin/python3
"""Writes and reads the survey's saved state with PyQt5's QDataStream at
version Qt_4_6, as a second opinion on the byte layout.

Usage: survey_blob.py write JSON   prints the blob in hex; JSON holds
                                   submitted, pending, score, text, device,
                                   waitSessions and, optionally, format and
                                   declineCount (both left out: an old blob)
       survey_blob.py read HEX     prints the fields as JSON
"""
import json
import sys

from PyQt5.QtCore import QByteArray, QDataStream, QIODevice


def write(fields):
    data = QByteArray()
    out = QDataStream(data, QIODevice.WriteOnly)
    out.setVersion(QDataStream.Qt_4_6)
    out.writeUInt32(0x004E5053)
    out.writeBool(fields["submitted"])
    out.writeBool(fields["pending"])
    out.writeInt32(fields["score"])
    out.writeQString(fields["text"])
    out.writeQString(fields["device"])
    out.writeInt32(fields["waitSessions"])
    if "format" in fields:
        out.writeInt32(fields["format"])
        out.writeInt32(fields["declineCount"])
    print(bytes(data).hex())


def read(text):
    data = QByteArray(bytes.fromhex(text))
    stream = QDataStream(data, QIODevice.ReadOnly)
    stream.setVersion(QDataStream.Qt_4_6)
    fields = {"magic": stream.readUInt32(), "submitted": stream.readBool(), "pending": stream.readBool(),
              "score": stream.readInt32(), "text": stream.readQString(), "device": stream.readQString(),
              "waitSessions": stream.readInt32(), "format": stream.readInt32(), "declineCount": stream.readInt32()}
    fields["ok"] = stream.status() == QDataStream.Ok and stream.atEnd()
    print(json.dumps(fields))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(json.loads(sys.argv[2]))
    else:
        read(sys.argv[2])
