#!/usr/bin/env python3
"""Prints every message of an mbox file or Maildir as Python's mailbox module reads it.

    read_mailbox.py mbox|maildir PATH [--answers]

One block a message, in the mailbox's order (a Maildir sorted by Message-ID):
    message
    message-id: ...   from: ...   to: ...   subject: ...   date: ...   (decoded)
    (with --answers also reply-to, in-reply-to, references, content-type and
     content-transfer-encoding)
    flags: ...        (mbox: the Status letters; Maildir: the info flags and the sub-folder)
    attachment: NAME SIZE
    | body line       (the text/plain part, decoded)
"""
import email.header
import email.policy
import mailbox
import sys


def decoded(value):
    if value is None:
        return ""
    return str(email.header.make_header(email.header.decode_header(str(value))))


ANSWERS = ("reply-to", "in-reply-to", "references", "content-type",
           "content-transfer-encoding")


def dump(msg, flags):
    print("message")
    keys = ("message-id", "from", "to", "cc", "subject", "date")
    if "--answers" in sys.argv[3:]:
        keys += ANSWERS
    for key in keys:
        print(f"{key}: {decoded(msg.get(key))}")
    print(f"flags: {flags}")
    parts = msg.walk() if msg.is_multipart() else [msg]
    text_done = False
    for part in parts:
        if part.is_multipart():
            continue
        filename = part.get_filename()
        payload = part.get_payload(decode=True) or b""
        if filename is not None:
            print(f"attachment: {decoded(filename)} {len(payload)}")
        elif part.get_content_type() == "text/plain" and not text_done:
            text_done = True
            charset = part.get_content_charset() or "us-ascii"
            for line in payload.decode(charset).split("\n"):
                print("| " + line)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "mbox":
        box = mailbox.mbox(path, create=False)
        for msg in box:
            dump(msg, "".join(sorted(msg.get_flags())))
    else:
        box = mailbox.Maildir(path, factory=None, create=False)
        messages = [box.get_message(key) for key in box.keys()]
        messages.sort(key=lambda m: m.get("message-id", ""))
        for msg in messages:
            dump(msg, msg.get_subdir() + ":" + msg.get_flags())


main()
