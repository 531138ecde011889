#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are real frames, reports, sectors, configuration, key and record
files, built here from the wire formats (with a CRC routine of this script's
own; the disks' channel cipher through the openssl command) and laid out as
each target reads its input. Run it again after changing a target's input
layout; the fuzzer grows its own corpus from these.
"""
import os
import struct
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# reply_unwrap: the first byte is protocol + len(PROTOCOLS) * reply kind, in the order of
# the targets' tables (targets/reply_unwrap.cpp, support/ReplyKinds.cpp).
PROTOCOLS = ["WBFKey", "HIDKey", "FenuxModule", "SerialFPModule", "USBMockSPI",
             "SafeDisk", "Dulk", "SimpleDisk"]
KINDS = ["SMODULE", "SMODULEBIN", "BINSTREAM", "PUREBINSTREAM", "UKEY", "UKEYEX", "UKEYEX2",
         "UKEYEX_LITTLEENDIAN", "UARTUKEYEX", "UKEYBIN", "READER", "SIMPLEST", "MORVEK",
         "LOCKMODULE", "LOCKMODULEBIN", "MEV", "RAQBINCMD", "RAQTEXTCMD"]
# exchange_receive: the first byte picks the exchange.
EXCHANGES = ["serial", "hid", "usb", "massstorage", "spi", "safedisk", "dulk", "dulkzq", "simpledisk"]

TRVX_LAST = b"TRVX\xc0"
TRVX_MORE = b"TRVX\xc1"


def kermit(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def module_frame(payload, flag=0):
    return (b"\xef\x01\xff\xff\x00" + bytes([flag]) + struct.pack(">H", len(payload)) + payload
            + struct.pack(">H", kermit(payload)))


def vendor_tag(body, prefix=TRVX_LAST):
    return prefix + struct.pack(">H", len(body)) + body


# Disk sectors: an answer is three bytes, the state, one byte, the status,
# the data length, the data and the CRC over all that; "again" opens with
# 00 D0 00 01. The disk answers a whole sector.
SECTOR = 512
SECTOR_AGAIN = b"\x00\xd0\x00\x01"
# The fuzz targets' channel key (support/ReplyKinds.cpp) and the exchanges'
# development keys (DiskChannelSettings.cpp).
FUZZ_CHANNEL_KEY = bytes([0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                          0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0, 0x01, 0x12, 0x23, 0x34,
                          0x45, 0x56, 0x67, 0x78])
SAFEDISK_DEV_KEY = b"m7081-dev-safedisk-channel-key-0"
DULK_DEV_KEY = b"m7081-dev-dulk-disk-channel-key1"


def sector_answer(data, state=0x01, status=0x00):
    head = b"\x00\x00\x00" + bytes([state]) + b"\x00" + bytes([status]) + struct.pack(">H", len(data)) + data
    return (head + struct.pack(">H", kermit(head))).ljust(SECTOR, b"\x00")


def channel_encrypt(key, data):
    """AES-256-ECB without padding, as the disks' channel."""
    return subprocess.run(["openssl", "enc", "-aes-256-ecb", "-nopad", "-K", key.hex()], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def packet(data):
    """A scripted-device packet: a length tag, or FE and two length bytes."""
    if len(data) < 0xFE:
        return bytes([len(data)]) + data
    return b"\xfe" + struct.pack(">H", len(data)) + data


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def selector(protocol, kind):
    return bytes([PROTOCOLS.index(protocol) + len(PROTOCOLS) * KINDS.index(kind)])


def reply_unwrap():
    good = module_frame(b"\x00" + b"\x01\x02\x03\x04")
    finger = module_frame(b"\xe4")
    busy = module_frame(b"\xff")
    apdu = b"\x11\x22\x33\x90\x00"
    seeds = {
        "wbf-smodule": ("WBFKey", "SMODULE", vendor_tag(good)),
        "wbf-smodule-good-finger": ("WBFKey", "SMODULE", vendor_tag(finger)),
        "wbf-smodulebin": ("WBFKey", "SMODULEBIN", vendor_tag(good)),
        "wbf-ukeyex": ("WBFKey", "UKEYEX", vendor_tag(apdu)),
        "wbf-ukeyex2-6a82": ("WBFKey", "UKEYEX2", vendor_tag(b"\x6a\x82")),
        "wbf-binstream": ("WBFKey", "BINSTREAM", vendor_tag(b"raw reply")),
        "wbf-purebinstream": ("WBFKey", "PUREBINSTREAM", b"bytes as they came"),
        "wbf-uartukeyex": ("WBFKey", "UARTUKEYEX", vendor_tag(module_frame(apdu))),
        "hid-ukey": ("HIDKey", "UKEY", apdu),
        "hid-ukeyex-6fe4": ("HIDKey", "UKEYEX", b"\x6f\xe4"),
        "hid-ukeyex-le": ("HIDKey", "UKEYEX_LITTLEENDIAN", apdu),
        "hid-reader": ("HIDKey", "READER", b"\x3b\x90\x00"),
        "hid-smodule": ("HIDKey", "SMODULE", busy),
        "hid-smodulebin": ("HIDKey", "SMODULEBIN", good),
        "hid-binstream": ("HIDKey", "BINSTREAM", b"\x00\x01"),
        "serial-smodule": ("SerialFPModule", "SMODULE", good),
        "serial-smodulebin": ("SerialFPModule", "SMODULEBIN", good),
        "serial-binstream": ("SerialFPModule", "BINSTREAM", b"\x55\xaa"),
        "serial-ukeyex": ("SerialFPModule", "UKEYEX", module_frame(apdu) + b"\x00\x00"),
        "serial-ukeybin": ("SerialFPModule", "UKEYBIN", module_frame(b"\x01\x02\x90\x00")),
        "spi-simplest": ("USBMockSPI", "SIMPLEST", b"\x00\x10\x20"),
        "spi-simplest-timeout": ("USBMockSPI", "SIMPLEST", b"\x02"),
        "wbf-refused-kind": ("WBFKey", "MORVEK", vendor_tag(good)),
    }
    for name, (protocol, kind, frame) in seeds.items():
        write("reply_unwrap", name, selector(protocol, kind) + b"\x00" + frame)
    # The mass-storage read returns a fixed count: the frame, then padding.
    # Its record (read-length flag and length) comes before the frame.
    for kind in ("SMODULE", "SMODULEBIN"):
        write("reply_unwrap", "massstorage-" + kind.lower(),
              selector("FenuxModule", kind) + b"\x00" + b"\x01\x00\x40" + good + bytes(20))
    # A vendor-tag reply under a head of the caller's own.
    write("reply_unwrap", "wbf-own-prefix",
          selector("WBFKey", "SMODULE") + b"\x08" + b"\x03ABC" + b"ABC" + struct.pack(">H", len(good)) + good)
    # A short reply buffer (options: buffer kind 2, capacity 2).
    write("reply_unwrap", "wbf-short-buffer", selector("WBFKey", "BINSTREAM") + b"\x04\x00\x02"
          + vendor_tag(b"longer than two"))
    reply_unwrap_disks()


def reply_unwrap_disks():
    """The disks: selector, options, the raw-mode byte of a sector record
    (none for the simple disks), the answer as received."""
    plain, keyed = b"\x00", b"\x01"
    framed, raw = b"\x00", b"\x01"
    apdu = b"\x11\x22\x33\x90\x00"
    seeds = {
        "safedisk-morvek": ("SafeDisk", "MORVEK", plain, framed, sector_answer(b"\x01\x02\x03", 0x21, 0x00)),
        "safedisk-morvek-status": ("SafeDisk", "MORVEK", plain, framed, sector_answer(b"", 0x21, 0x05)),
        "safedisk-ukey": ("SafeDisk", "UKEY", plain, framed, sector_answer(apdu)),
        "safedisk-ukeybin": ("SafeDisk", "UKEYBIN", plain, framed, sector_answer(apdu)),
        "safedisk-again": ("SafeDisk", "MORVEK", plain, framed, SECTOR_AGAIN.ljust(SECTOR, b"\x00")),
        "safedisk-keyed-ukeyex": ("SafeDisk", "UKEYEX", keyed, framed,
                                  channel_encrypt(FUZZ_CHANNEL_KEY, sector_answer(apdu))),
        "dulk-binstream": ("Dulk", "BINSTREAM", plain, framed, sector_answer(b"stream")),
        "dulk-morvek-raw": ("Dulk", "MORVEK", plain, raw, bytes(range(48))),
        "dulk-keyed-morvek-raw": ("Dulk", "MORVEK", keyed, raw, channel_encrypt(FUZZ_CHANNEL_KEY, bytes(range(32)))),
        "dulk-keyed-morvek": ("Dulk", "MORVEK", keyed, framed,
                              channel_encrypt(FUZZ_CHANNEL_KEY, sector_answer(b"\xaa" * 20, 0x30, 0x00))),
        "dulk-refused-ukeybin": ("Dulk", "UKEYBIN", plain, framed, sector_answer(apdu)),
    }
    for name, (protocol, kind, options, mode, frame) in seeds.items():
        write("reply_unwrap", name, selector(protocol, kind) + options + mode + frame)
    write("reply_unwrap", "simpledisk-mev", selector("SimpleDisk", "MEV") + b"\x00" + b"loader answer")


def module_frame_seeds():
    decode, round_trip, command = b"\x00", b"\x01", b"\x02"
    plain, keyed, after_payload = b"\x00", b"\x01", b"\x02"
    write("module_frame", "decode-status", decode + plain + module_frame(b"\x00\x01\x02"))
    write("module_frame", "decode-apdu", decode + plain + module_frame(b"\xaa\xbb\x90\x00"))
    write("module_frame", "decode-trailing", decode + after_payload + module_frame(b"\xe4") + bytes(6))
    write("module_frame", "decode-empty-payload", decode + plain + module_frame(b""))
    write("module_frame", "decode-encrypted-flag", decode + keyed + module_frame(bytes(range(16)), flag=1))
    write("module_frame", "decode-bad-crc", decode + plain + module_frame(b"\x00\x01")[:-1] + b"\x00")
    write("module_frame", "round-trip-plain", round_trip + plain + b"\x01\x02\x03")
    write("module_frame", "round-trip-keyed", round_trip + keyed + bytes(range(32)))
    write("module_frame", "command-plain", command + plain + b"\xa1" + b"\x00\x10")
    write("module_frame", "command-keyed", command + keyed + b"\xa1")


def hid_train(reply, size=64, header=b"TRVX", filter_byte=0xC0):
    """The reports of one reply train, then the trailing report."""
    reports = []
    first = header + bytes([filter_byte]) + struct.pack(">H", len(reply))
    room = size - len(first)
    reports.append(first + reply[:room])
    rest, sequence = reply[room:], 0
    while rest:
        chunk = rest[:size - len(header) - 1]
        reports.append(header + bytes([sequence]) + chunk)
        rest, sequence = rest[len(chunk):], sequence + 1
    reports.append(header + b"\x00")
    return b"".join(packet(report.ljust(size, b"\x00")) for report in reports)


def exchange_seeds():
    smodule = bytes([KINDS.index("SMODULE")])
    status = module_frame(b"\x00" + bytes(range(8)))
    serial, hid, usb, mass, spi = (bytes([EXCHANGES.index(e)]) for e in ("serial", "hid", "usb", "massstorage", "spi"))
    plain, trace, mode = b"\x00", b"\x02", b"\x04"
    write("exchange_receive", "serial-frame", serial + smodule + plain + status)
    write("exchange_receive", "serial-noise-before-sync", serial + smodule + trace + b"\x00\xef\xef\x01\x55" + status)
    write("exchange_receive", "serial-apdu", serial + bytes([KINDS.index("UKEYEX")]) + plain
          + module_frame(b"\x01\x90\x00"))
    # HID: report size, filter on, filter index, filter byte, trailing read,
    # receive header, the command byte; then the reply reports.
    hid_record = b"\x40\x01\x04\xc0\x01" + b"\x04TRVX" + b"\xa1"
    write("exchange_receive", "hid-one-report", hid + smodule + plain + hid_record + hid_train(status))
    long_reply = module_frame(b"\x00" + bytes(range(150)))
    write("exchange_receive", "hid-three-reports", hid + smodule + trace + hid_record + hid_train(long_reply))
    write("exchange_receive", "hid-length-only", hid + smodule + mode + hid_record + hid_train(status))
    write("exchange_receive", "usb-one-reply", usb + smodule + plain + packet(vendor_tag(status)))
    body = status
    chunks = [body[i:i + 53] for i in range(0, len(body), 53)] or [b""]
    cascade = b"".join(packet(vendor_tag(c, TRVX_MORE if i + 1 < len(chunks) else TRVX_LAST))
                       for i, c in enumerate(chunks))
    write("exchange_receive", "usb-cascade", usb + smodule + mode + cascade)
    long_body = module_frame(b"\x00" + bytes(range(120)))
    chunks = [long_body[i:i + 53] for i in range(0, len(long_body), 53)]
    cascade = b"".join(packet(vendor_tag(c, TRVX_MORE if i + 1 < len(chunks) else TRVX_LAST))
                       for i, c in enumerate(chunks))
    write("exchange_receive", "usb-cascade-three-chunks", usb + smodule + bytes([mode[0] | trace[0]]) + cascade)
    write("exchange_receive", "massstorage-read", mass + smodule + plain + b"\x01\x00\x40"
          + packet(status + bytes(64 - len(status))))
    write("exchange_receive", "spi-reply", spi + bytes([KINDS.index("SIMPLEST")]) + plain + packet(b"\x00\x01\x02"))
    write("exchange_receive", "usb-transport-failure", usb + smodule + plain + b"\xff")
    exchange_disk_seeds()


def exchange_disk_seeds():
    """Sector exchanges: the raw-mode byte, the read length (four bytes), for
    the Dulk ones the read-length flag, the re-read flags, then the answers.
    The simple disks: the read length, the command byte, the block's data
    (length first), then the answer."""
    safedisk, dulk, dulkzq, simpledisk = (bytes([EXCHANGES.index(e)])
                                          for e in ("safedisk", "dulk", "dulkzq", "simpledisk"))
    morvek, ukeyex = bytes([KINDS.index("MORVEK")]), bytes([KINDS.index("UKEYEX")])
    plain, keyed = b"\x00", b"\x01"
    framed, one_sector = b"\x00", struct.pack(">I", SECTOR)
    reread, patient = 0x01, 0x02
    answer = sector_answer(b"\x01\x02\x03\x04", 0x21, 0x00)
    again = SECTOR_AGAIN.ljust(SECTOR, b"\x00")
    write("exchange_receive", "safedisk-answer", safedisk + morvek + plain + framed + one_sector
          + bytes([reread]) + packet(answer))
    write("exchange_receive", "safedisk-again-then-answer", safedisk + morvek + plain + framed + one_sector
          + bytes([reread | patient]) + packet(again) + packet(answer))
    write("exchange_receive", "safedisk-again-no-reread", safedisk + morvek + plain + framed + one_sector
          + b"\x00" + packet(again))
    write("exchange_receive", "dulk-keyed-ukeyex", dulk + ukeyex + keyed + framed + struct.pack(">I", 0) + b"\x00"
          + bytes([reread]) + packet(channel_encrypt(DULK_DEV_KEY, sector_answer(b"\x55\x90\x00"))))
    write("exchange_receive", "dulk-read-length", dulk + morvek + plain + b"\x01" + struct.pack(">I", 64) + b"\x01"
          + bytes([reread]) + packet(bytes(range(64))))
    write("exchange_receive", "dulkzq-keyed-morvek", dulkzq + morvek + keyed + framed + one_sector + b"\x00"
          + bytes([reread]) + packet(channel_encrypt(SAFEDISK_DEV_KEY, answer)))
    write("exchange_receive", "simpledisk-read", simpledisk + bytes([KINDS.index("MEV")]) + plain
          + struct.pack(">I", 64) + b"\x31" + b"\x04\x00\x00\x00\x40" + packet(bytes(range(64))))


def config_seeds():
    key = "".join("%02x" % (i * 7 % 256) for i in range(64))
    seeds = {
        "example": open(os.path.join(os.path.dirname(ROOT), "..", "data",
                                     "com.kvz.m7081.devconf.example")).read(),
        "uart-moc": '{"hw_type": "uart_moc", "support_pids": [1, 2], "uart_baudrate": 57600, '
                    '"uart_paths": ["/dev/ttyUSB0", "/dev/ttyS1"], "sn_binding": 1}',
        "ranges-and-key": '{"hw_type": "usb", "support_pids": [], "usb_support_types": [202], '
                          '"uart_baudrate": 0, "uart_paths": [], "start_enroll_id": 10, '
                          '"max_total_record_count": 40, "verify_before_enroll": 1, "record_is_vector": 257, '
                          '"sn_binding": 0, "update_firmware_valid": 1, "loader_cos_types": [204], '
                          '"module_verify_key": "%s"}' % key,
        "unknown-hw-type": '{"hw_type": "bluetooth", "support_pids": [], "usb_support_types": [], '
                           '"uart_baudrate": 9600, "uart_paths": [], "sn_binding": 0}',
        "escaped-path": '{"hw_type": "uart_mos", "support_pids": [], "uart_baudrate": 115200, '
                        '"uart_paths": ["/dev/tty\\u0001\\"x\\\\"], "sn_binding": 1}',
        "missing-sn-binding": '{"hw_type": "usb", "support_pids": [], "usb_support_types": [], '
                              '"uart_baudrate": 0, "uart_paths": []}',
        "negative-start": '{"hw_type": "usb", "support_pids": [], "usb_support_types": [], '
                          '"uart_baudrate": 0, "uart_paths": [], "sn_binding": 0, "start_enroll_id": -1}',
        "short-key": '{"hw_type": "usb", "support_pids": [], "usb_support_types": [], '
                     '"uart_baudrate": 0, "uart_paths": [], "sn_binding": 0, "module_verify_key": "abcd"}',
        "not-an-object": '[1, 2, 3]',
    }
    for name, text in seeds.items():
        write("device_config", name, text.encode())


def record(serial, name, kind, data, state=0x11, length=None):
    """A record file: reserved, state, serial, name, type, length, data."""
    if length is None:
        length = len(data)
    return (struct.pack("<II", 0, state) + serial.ljust(32, b"\x00") + name.ljust(128, b"\x00")
            + bytes([kind]) + struct.pack("<I", length) + data)


def record_seeds():
    mine, other = b"S" + b"\x00" * 31, b"X" + b"\x00" * 31

    def template(slot, kind, index, data=b""):
        return bytes([slot, kind]) + struct.pack(">I", index) + bytes([len(data)]) + data

    def layout(flags, name, start, total, templates, files):
        out = bytes([flags, ord("S")]) + bytes([len(name)]) + name + bytes([start, total])
        out += bytes([len(templates)]) + b"".join(templates)
        return out + b"".join(struct.pack(">H", len(f)) + f for f in files)

    index_templates = [template(5, 1, 5), template(7, 1, 7)]
    write("record_file", "index-records", layout(0, b"", 0, 100, index_templates, [
        record(mine, b"left-index", 1, struct.pack(">I", 5)),
        record(mine, b"stale", 1, struct.pack(">I", 9)),
        record(other, b"left-index", 1, struct.pack(">I", 7)),
        record(mine, b"cut", 1, b"", length=0xFFFFFFFF),
    ]))
    write("record_file", "by-name", layout(2, b"thumb", 0, 10, index_templates, [
        record(mine, b"thumb", 1, struct.pack(">I", 7)),
        record(mine, b"thumb", 1, struct.pack(">I", 5)),
        record(mine, b"ring", 1, struct.pack(">I", 3)),
    ]))
    data_templates = [template(1, 2, 0, b"\x01\x02\x03\x04\x05"), template(2, 2, 0, b"\xaa" * 12)]
    write("record_file", "data-records", layout(1, b"", 1, 2, data_templates, [
        record(mine, b"a", 2, b"\x01\x02\x03\x04\x05"),
        record(other, b"b", 2, b"\xaa" * 12),
        record(mine, b"c", 2, b"\x09" * 7),
    ]))
    write("record_file", "short-and-empty-files", layout(0, b"", 0, 100, index_templates, [
        b"", b"\x00" * 40, record(mine, b"x", 1, struct.pack(">I", 5))[:175]]))
    full = record(mine, b"full", 1, struct.pack(">I", 5)).ljust(30893, b"\x00")
    write("record_file", "full-size-record", layout(0, b"", 0, 100, index_templates, [full, full + b"extra"]))


def module_reply_seeds():
    """module_replies: the operation, its own bytes, then the replies'
    payloads (a length tag and the status byte with the data)."""
    def replies(*payloads):
        return b"".join(bytes([len(p)]) + p for p in payloads)

    info = replies(b"\x00" + bytes(range(38)), b"\x00\x0c\x0a", b"\x00" + bytes(range(64)),
                   b"\x00V1.0.9_01|", b"\x00" + bytes(32))
    write("module_replies", "device-info", b"\x00" + b"\xff\xff\xff\xff" + info)
    write("module_replies", "device-info-module-group", b"\x00" + b"\x00\x00\x00\x10" + info)
    table = b"\x00" + b"\x05" + bytes(30) + b"\x80"
    write("module_replies", "index-list", b"\x01" + b"\x00\x64" + replies(table))
    write("module_replies", "index-list-count-only", b"\x01" + b"\x00\x00" + replies(table))
    write("module_replies", "data-list", b"\x01" + b"\x01\x64" + replies(table, b"\x00" + bytes(range(32))))
    write("module_replies", "enroll-state", b"\x02" + b"\x00" + replies(b"\xe4", b"\x00\x00\x05"))
    write("module_replies", "verify-state", b"\x03" + b"\x02" + replies(b"\x00\x00\x07\x00\x40"))
    write("module_replies", "pass-through", b"\x04" + b"\x02\xa1\x00" + b"\x01\x00" + replies(b"\x00\x01\x02"))


def sector_frame_seeds():
    parse, answer_round_trip, command, stream = b"\x00", b"\x01", b"\x02", b"\x03"
    write("sector_frame", "parse-answer", parse + sector_answer(b"\x01\x02\x03", 0x21, 0x00))
    write("sector_frame", "parse-again", parse + SECTOR_AGAIN.ljust(SECTOR, b"\x00"))
    write("sector_frame", "parse-bad-crc", parse + sector_answer(b"\x01")[:9] + b"\x00")
    write("sector_frame", "round-trip", answer_round_trip + b"\x21\x00" + struct.pack(">H", 4) + b"\xde\xad\xbe\xef"
          + bytes(8))
    write("sector_frame", "command", command + b"\x30" + struct.pack(">H", 5) + b"\x01\x02\x03\x04\x05")
    write("sector_frame", "command-full", command + b"\x30" + struct.pack(">H", 496) + bytes(496))
    write("sector_frame", "stream", stream + struct.pack(">H", 6) + b"stream")
    write("sector_frame", "stream-full", stream + struct.pack(">H", 504) + bytes(range(252)) * 2)


def disk_channel_key_seeds():
    safedisk, dulk = bytes(range(32)).hex(), bytes(range(32, 64)).hex().upper()
    seeds = {
        "both": "safedisk = %s\ndulk = %s\n" % (safedisk, dulk),
        "comments-and-crlf": "# disk channel keys\r\n\r\n  dulk\t=\t%s  \r\n" % dulk,
        "one-digit-short": "safedisk = %s\n" % safedisk[:-1],
        "given-twice": "dulk = %s\ndulk = %s\n" % (dulk, dulk),
        "unknown-name": "tax = %s\n" % safedisk,
        "no-equals": "safedisk %s\n" % safedisk,
        "empty": "",
    }
    for name, text in seeds.items():
        write("disk_channel_keys", name, text.encode())


def disk_transport_seeds():
    wrapper, name, type_line, vendor, dev, entry = (bytes([i]) for i in range(6))
    secure_row = b"\x00"  # device type 16: "Vosk", "TRVX", "Generic"
    tag = struct.pack(">I", 7)
    csw = b"USBS" + struct.pack("<II", 7, 0)
    write("disk_transport", "csw-passed", wrapper + tag + csw + b"\x00")
    write("disk_transport", "csw-failed", wrapper + tag + csw + b"\x01")
    write("disk_transport", "csw-another-tag", wrapper + struct.pack(">I", 8) + csw + b"\x00")
    write("disk_transport", "csw-short", wrapper + tag + csw)
    write("disk_transport", "name-address", name + secure_row + b"2:0:0:0")
    write("disk_transport", "name-host", name + secure_row + b"host2")
    write("disk_transport", "type-disk", type_line + secure_row + b"0")
    write("disk_transport", "type-cd", type_line + secure_row + b"5")
    write("disk_transport", "vendor-generic", vendor + secure_row + b"Generic  ")
    write("disk_transport", "dev-numbers", dev + secure_row + b"8:16")
    write("disk_transport", "entry-block", entry + secure_row + b"block")
    write("disk_transport", "entry-generic", entry + secure_row + b"scsi_generic")


def disk_page_seeds():
    def fingerprint_page(n, records=None):
        page = bytearray(512)
        page[7] = n
        for i in range(min(n, 21)):
            record = records or (1).to_bytes(4, "little") + (2).to_bytes(4, "little") + \
                (0x1000).to_bytes(8, "little") + (0x10000).to_bytes(8, "little")
            page[8 + 24 * i:8 + 24 * (i + 1)] = record
        return bytes(page)

    def dulk_page(n):
        page = bytearray(512)
        page[7] = n
        for i in range(min(n, 18)):
            page[8 + 28 * i:8 + 28 * i + 12] = (0x80 + i).to_bytes(4, "big") + (0x40).to_bytes(4, "big") + \
                (0x12).to_bytes(4, "big")
        return bytes(page)

    write("disk_pages", "lock-locked", b"\xaa\x55" + bytes(510))
    write("disk_pages", "lock-open", b"\x55\xaa" + bytes(510))
    write("disk_pages", "lock-short", b"\x55")
    write("disk_pages", "fingerprint-one", fingerprint_page(1))
    write("disk_pages", "fingerprint-full", fingerprint_page(21))
    write("disk_pages", "fingerprint-past", fingerprint_page(22))
    write("disk_pages", "dulk-five", dulk_page(5))
    write("disk_pages", "dulk-full", dulk_page(18))
    write("disk_pages", "short-count", bytes(7) + b"\x01" + bytes(20))


def disk_family_seeds():
    def answer(state, status, data=b""):
        return packet(bytes([state, status]) + data)

    def page(head, rest=b""):
        return packet((head + rest).ljust(512, b"\x00"))

    partitions = bytearray(512)
    partitions[7] = 2
    for i in range(2):
        partitions[8 + 24 * i:8 + 24 * i + 24] = (i).to_bytes(4, "little") + (1).to_bytes(4, "little") + \
            (0x1000 * (i + 1)).to_bytes(8, "little") + (0x800).to_bytes(8, "little")
    dulk = bytearray(512)
    dulk[7] = 5
    for i in range(5):
        dulk[8 + 28 * i:8 + 28 * i + 12] = (0x80 + i).to_bytes(4, "big") + (0x40).to_bytes(4, "big") + \
            (0x12).to_bytes(4, "big")
    slot = bytes([3]) + b"abc" + bytes(29)
    write("disk_families", "list", b"\x00\x08" + answer(0, 0, b"\x01\x03\x05"))
    write("disk_families", "list-refused", b"\x00\x08" + answer(0x81, 0x0F))
    write("disk_families", "verify-poll", b"\x01\x04" + answer(0, 0, b"\x02\x04"))
    write("disk_families", "enrol", b"\x02\x01" + answer(0, 0, b"\x01") + answer(0, 0x21) + answer(0, 0) +
          answer(0, 0, b"\x01\x02"))
    write("disk_families", "name", b"\x03\x0a" + answer(0, 0, slot))
    write("disk_families", "name-long", b"\x03\x0a" + answer(0, 0, bytes([40]) + b"x" * 32))
    write("disk_families", "verify-state", b"\x04\x03" + answer(0, 0x0D))
    write("disk_families", "lock-page", b"\x05\x00" + page(b"\x55\xaa") + page(b"\xaa\x55"))
    write("disk_families", "partitions", b"\x06\x04" + packet(bytes(partitions)))
    write("disk_families", "dulk-partitions", b"\x07\x06" + packet(bytes(dulk)))
    write("disk_families", "sectors", b"\x08\x02" + packet(bytes(range(256)) * 4))
    write("disk_families", "tax-auth-state", b"\x09\x02\x02" + answer(0, 0, b"\x11\x22\x33\x90\x00"))
    write("disk_families", "tax-internal-auth", b"\x09\x80\x01" + answer(0, 0, bytes(200) + b"\x90\x00"))


def main():
    reply_unwrap()
    module_reply_seeds()
    module_frame_seeds()
    exchange_seeds()
    config_seeds()
    record_seeds()
    sector_frame_seeds()
    disk_channel_key_seeds()
    disk_transport_seeds()
    disk_page_seeds()
    disk_family_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
