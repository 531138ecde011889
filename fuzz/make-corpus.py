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

# reply_unwrap: the first byte is the protocol, the second the reply kind, in the order of
# the targets' tables (targets/reply_unwrap.cpp, support/ReplyKinds.cpp).
PROTOCOLS = ["WBFKey", "HIDKey", "FenuxModule", "SerialFPModule", "USBMockSPI",
             "SafeDisk", "Dulk", "SimpleDisk", "SafeFrame", "CCore", "CCoreCryptStore", "Bluetooth",
             "SerialLockFPModule", "SerialSimple", "SerialRAQ"]
KINDS = ["SMODULE", "SMODULEBIN", "BINSTREAM", "PUREBINSTREAM", "UKEY", "UKEYEX", "UKEYEX2",
         "UKEYEX_LITTLEENDIAN", "UARTUKEYEX", "UKEYBIN", "READER", "SIMPLEST", "MORVEK",
         "LOCKMODULE", "LOCKMODULEBIN", "MEV", "RAQBINCMD", "RAQTEXTCMD"]
# exchange_receive: the first byte picks the exchange.
EXCHANGES = ["serial", "hid", "usb", "massstorage", "spi", "safedisk", "dulk", "dulkzq", "simpledisk",
             "lockline", "textline", "plainline"]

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
    return bytes([PROTOCOLS.index(protocol), KINDS.index(kind)])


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
    reply_unwrap_local_devices()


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


def safe_answer(tag, status, body, bad_sum=False):
    head = b"EFAS" + struct.pack(">HHH", tag, status, len(body)) + b"\x00\x00"
    total = sum(head[:10]) + sum(body)
    check = (~total + (1 if bad_sum else 0)) & 0xFFFF
    return head[:10] + struct.pack(">H", check) + body


def reply_unwrap_local_devices():
    """The SAFE-frame key (its record's tag, two bytes, before the answer),
    the CCore TF card and block disk, the Bluetooth devices."""
    tag = b"\x12\x34"
    seeds = {
        "safe-ukeyex": ("SafeFrame", "UKEYEX", tag + safe_answer(0x1234, 0, b"\x00\x11\x90\x00")),
        "safe-ukeyex-busy": ("SafeFrame", "UKEYEX", tag + safe_answer(0x1234, 4, b"")),
        "safe-binstream": ("SafeFrame", "BINSTREAM", tag + safe_answer(0x1234, 0, b"part") + bytes(40)),
        "safe-binstream-other-tag": ("SafeFrame", "BINSTREAM", tag + safe_answer(0x4321, 0, b"part")),
        "safe-bad-checksum": ("SafeFrame", "UKEYEX", tag + safe_answer(0x1234, 0, b"\x90\x00", True)),
        # An earlier command's answer, and a head that ends right after its tag.
        "safe-ukeyex-earlier-tag": ("SafeFrame", "UKEYEX", tag + safe_answer(0x1233, 0, b"\x00\x11\x90\x00")),
        "safe-head-to-tag": ("SafeFrame", "UKEYEX", tag + b"EFAS\x12\x33"),
        "ccore-ukeyex": ("CCore", "UKEYEX", b"\x03\x90\x00"),
        "ccore-binstream": ("CCore", "BINSTREAM", b"card answer"),
        "cryptstore-binstream": ("CCoreCryptStore", "BINSTREAM", b""),
        "bluetooth-binstream": ("Bluetooth", "BINSTREAM", b"\x01\x02"),
        "bluetooth-smodulebin": ("Bluetooth", "SMODULEBIN", module_frame(b"\x00\x01")),
        "bluetooth-smodule": ("Bluetooth", "SMODULE", module_frame(b"\x00")),
    }
    for name, (protocol, kind, frame) in seeds.items():
        write("reply_unwrap", name, selector(protocol, kind) + b"\x00" + frame)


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


def hid_train(reply, size=64, header=b"TRVX", filter_byte=0xC0, first_sequence=0, over_long=0):
    """The reports of one reply train, then the trailing report. Further
    reports numbered from first_sequence; an over-long first report's excess
    read as a report of its own before the rest."""
    reports = []
    first = header + bytes([filter_byte]) + struct.pack(">H", len(reply))
    room = size - len(first)
    reports.append(first + reply[:room])
    rest, sequence = reply[room:], first_sequence
    while rest:
        chunk = rest[:size - len(header) - 1]
        reports.append(header + bytes([sequence]) + chunk)
        rest, sequence = rest[len(chunk):], sequence + 1
    reports.append(header + b"\x00")
    packets = [packet(report.ljust(size, b"\x00")) for report in reports]
    if over_long:
        packets.insert(1, packet(b"\x5a" * over_long))
    return b"".join(packets)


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
    # Further reports numbered another way: the train is read whole.
    write("exchange_receive", "hid-numbered-from-one", hid + smodule + plain + hid_record
          + hid_train(long_reply, first_sequence=1))
    # A train under another header fails; the next command drains, then reads.
    write("exchange_receive", "hid-other-header-then-own", hid + smodule + plain + hid_record
          + hid_train(long_reply, header=b"TRVY") + hid_train(status))
    # The excess of an over-long report is taken by the trailing read, and the
    # real trailing report is drained at once.
    write("exchange_receive", "hid-over-long-report", hid + smodule + plain + hid_record
          + hid_train(status, over_long=16))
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
    # Runs of more-chunks without a body: 16 in a row are read, the 17th refused.
    empty_run = packet(vendor_tag(b"", TRVX_MORE)) * 16
    cascade = (empty_run + packet(vendor_tag(long_body[:53], TRVX_MORE)) + empty_run
               + packet(vendor_tag(b"", TRVX_MORE)) + packet(vendor_tag(long_body[53:], TRVX_LAST)))
    write("exchange_receive", "usb-cascade-empty-chunks", usb + smodule + mode + cascade)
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
        "full-lists": '{"hw_type": "usb", "support_pids": [%s], "usb_support_types": [%s], '
                      '"uart_baudrate": 0, "uart_paths": [%s], "sn_binding": 0, "loader_cos_types": [%s]}'
                      % (",".join(["7"] * 256), ",".join(["202"] * 256),
                         ",".join(['"/dev/ttyS%d"' % i for i in range(256)]), ",".join(["204"] * 256)),
        "list-past-limit": '{"hw_type": "usb", "support_pids": [%s], "usb_support_types": [202], '
                           '"uart_baudrate": 0, "uart_paths": [], "sn_binding": 0}' % ",".join(["1"] * 257),
        "too-many-values": '{"hw_type": "usb", "support_pids": [], "usb_support_types": [202], '
                           '"uart_baudrate": 0, "uart_paths": [], "sn_binding": 0, "other": [%s]}'
                           % ",".join(["1"] * 4100),
        "values-in-strings": '{"hw_type": "usb", "support_pids": [], "usb_support_types": [202], '
                             '"uart_baudrate": 0, "uart_paths": [], "sn_binding": 0, "other": "%s[{\\""}'
                             % ("," * 5000),
        "deep-nesting": '{"hw_type": "usb", "other": %s}' % ("[" * 1200 + "]" * 1200),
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


def hid_key_reply_seeds():
    """hid_key_replies: the operation, its own bytes, then the reply bodies
    (a length tag, the data and the status word)."""
    def replies(*bodies):
        return b"".join(bytes([len(b)]) + b if len(b) < 0xFE else b"\xfe" + struct.pack(">H", len(b)) + b
                        for b in bodies)

    ok = b"\x90\x00"
    ops = ["key-info", "legacy-info", "module-info", "challenge", "key-list", "module-list", "key-enrol",
           "module-enrol", "match-list", "key-image", "module-image", "module-export"]

    def seed(name, op, data):
        write("hid_key_replies", name, bytes([ops.index(op)]) + data)

    info = bytes(range(9)) + b"\x01\x23\x45\x67\x89\xab\xcd\xef" + bytes(8)
    seed("key-info", "key-info", replies(info + ok))
    seed("key-info-short", "key-info", replies(info[:16] + ok))
    seed("key-info-6a82", "key-info", replies(b"\x6a\x82"))
    seed("legacy-info", "legacy-info", replies(info + ok))
    seed("module-info-all", "module-info", b"\xff\xff\xff\xff"
         + replies(b"\x01\x02\x03\x04" + ok, b"SERIAL01" + ok, b"V2.1.0" + ok))
    seed("module-info-long-version", "module-info", b"\x00\x00\x80\x00" + replies(b"v" * 128 + ok))
    seed("challenge", "challenge", b"\x00\x08" + replies(bytes(range(8)) + ok))
    seed("key-list", "key-list", b"\x10" + replies(b"\x00\x03\x07" + ok))
    seed("key-list-count-only", "key-list", b"\x00" + replies(b"\x00\x03\x07" + ok))
    ids = bytes(range(32)) + bytes(range(32, 64))
    seed("module-list", "module-list", b"\x04" + replies(ids + ok))
    # The state byte D1: the capture is done.
    seed("key-enrol", "key-enrol", replies(b"\x00\x03" + ok, ok, b"\xd1" + ok, b"\x00\x03\x05" + ok))
    seed("key-enrol-two-new", "key-enrol", replies(b"\x03" + ok, ok, b"\xd1" + ok, b"\x00\x03\x05" + ok))
    seed("module-enrol", "module-enrol", replies(ids[:32] + ok, ok, b"\xd1" + ok, ids + ok))
    seed("match-list", "match-list", b"\x02" + replies(b"\xd1" + ok, ids[:32] + ok))
    seed("key-image", "key-image", b"\x00\x10\x00" + replies(ok, b"\xd1\x02" + ok, bytes(200) + ok,
                                                            bytes(100) + ok, ok))
    seed("module-image", "module-image", b"\x00\x10\x00" + replies(b"\x02" + ok, bytes(60) + ok, bytes(90) + ok))
    seed("module-image-length-only", "module-image", b"\x01\x00\x00" + replies(b"\x01" + ok, bytes(60) + ok))
    seed("module-export", "module-export", b"\x00\x01\x00" + replies(bytes(range(200)) + ok))


def disk_reply_seeds():
    """disk_replies: the operation, its own bytes, then the answers: FE and a
    raw block (two-byte length), FB the same under the channel key, FD an
    answer sector (state, status, two-byte length, data), FC the same under
    the channel key, any other tag a raw block of that length."""
    ops = ["serial-block", "fp-disk-info", "dulk-info", "dulk-record", "dulk-random", "safe-disk", "iso-read",
           "loader", "module-image"]

    def seed(name, op, data):
        write("disk_replies", name, bytes([ops.index(op)]) + data)

    def raw(block, keyed=False):
        return (b"\xfb" if keyed else b"\xfe") + struct.pack(">H", len(block)) + block

    def sector(data, keyed=False, state=0x01, status=0x00):
        return (b"\xfc" if keyed else b"\xfd") + bytes([state, status]) + struct.pack(">H", len(data)) + data

    serial = (b"\x08" + b"SERIAL01").ljust(SECTOR, b"\x00")
    label = b"".join(bytes([c, 0]) for c in b"FP DISK LABEL")
    state = (b"\x01\x02\x03\x04" + label).ljust(SECTOR, b"\x00")
    seed("serial-block", "serial-block", serial)
    seed("serial-block-count-32", "serial-block", b"\x20" + b"x" * 40)
    seed("serial-block-short", "serial-block", b"\x10abc")
    all_groups = b"\xff\xff\xff\xff"
    seed("fp-disk-info-all", "fp-disk-info", b"\x00" + all_groups + raw(serial) + raw(state)
         + sector(b"FW 1.2.3\x00") + sector(bytes(range(16))))
    seed("fp-disk-info-keyed", "fp-disk-info", b"\x01" + b"\x00\x01\x80\x00"
         + sector(b"FW 1.2.3\x00", keyed=True) + sector(bytes(range(32)), keyed=True))
    seed("fp-disk-info-version-unterminated", "fp-disk-info", b"\x00" + b"\x00\x00\x80\x00" + sector(b"FW"))
    seed("fp-disk-info-busy", "fp-disk-info", b"\x00" + b"\x00\x00\x80\x00"
         + sector(b"", state=0x25, status=0x0f))
    seed("dulk-info", "dulk-info", all_groups + sector(b"DULK-v1.23\x00", keyed=True)
         + sector(b"SN123", keyed=True))
    seed("dulk-record", "dulk-record", raw(b"\x01\x00\x02\x00" + b"first\x00\x00\x00" + b"second".ljust(16, b"\x00")
                                         + b"third".ljust(20, b"\x00"), keyed=True))
    seed("dulk-random", "dulk-random", b"\x00\x20" + raw(bytes(range(64)).ljust(SECTOR, b"\x00")))
    seed("safe-serial", "safe-disk", b"\x00" + b"\x00\x00\x00\x08" + raw(serial))
    seed("safe-challenge", "safe-disk", b"\x01\x20" + raw(bytes(range(64)).ljust(SECTOR, b"\x00")))
    seed("iso-read", "iso-read", b"\x00\x01\x04\x00" + raw(bytes(range(256)) * 4))
    seed("iso-read-short", "iso-read", b"\x00\x01\x04\x00" + raw(bytes(100)))
    seed("loader-handshake", "loader", b"\x01" + b"\x04V374")
    seed("loader-serial", "loader", b"\x00" + b"\x00\x00\x00\x08" + b"\x20" + (b"\x05" + b"LOADR").ljust(32, b"\x00"))

    def module_record(body):
        return b"\x00" * 6 + struct.pack(">H", len(body)) + body

    image = module_record(b"\x01" * 20) + module_record(b"\x02" * 300)
    seed("module-image", "module-image", struct.pack(">H", len(image)) + image
         + sector(b"", keyed=True) + sector(b"", keyed=True))
    cut = module_record(b"\x01" * 20)[:-1]
    seed("module-image-cut", "module-image", struct.pack(">H", len(cut)) + cut)
    # A record of 505 bytes, one more than a stream sector carries, after a good one.
    long = module_record(b"\x01" * 20) + module_record(b"\x03" * 497)
    seed("module-image-long-record", "module-image", struct.pack(">H", len(long)) + long
         + sector(b"", keyed=True) + sector(b"", keyed=True))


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


def library_settings_seeds():
    safedisk, dulk = bytes(range(32)).hex(), bytes(range(32, 64)).hex().upper()
    point = bytes(range(64)).hex()
    seeds = {
        "every-name": "\n".join([
            "module_public_key = " + point,
            "module_loader_guard = 928a3fe9",
            "module_clear_guard = " + "11" * 128,
            "module_moh80_clear_guard = " + "22" * 128,
            "secure_ca1 = /etc/kvz/m7081/ca1.der",
            "secure_ca2 = 308201",
            "secure_descramble_seed = 0102030405060708",
            "disk_safedisk_key = " + safedisk,
            "disk_dulk_key = " + dulk,
            "disk_auth_key0 = " + safedisk,
            "disk_auth_key1 = " + dulk,
            "dulk_platform_tag = " + b"m7081-dev-platform".hex(),
            "dulk_vendor_tag = " + b"m7081-kvz0".hex(),
            "qoln_guard_block = " + "a5" * 128,
            "ewallet_root_modulus = " + "bf" * 128,
        ]) + "\n",
        "old-disk-names": "safedisk = %s\ndulk = %s\nauth0 = %s\nauth1 = %s\n" % (safedisk, dulk, safedisk, dulk),
        "comments-and-crlf": "# library settings\r\n\r\n  disk_dulk_key\t=\t%s  \r\n" % dulk,
        "one-digit-short": "module_public_key = %s\n" % point[:-1],
        "alias-given-twice": "dulk = %s\ndisk_dulk_key = %s\n" % (dulk, dulk),
        "unknown-name": "tax = %s\n" % safedisk,
        "no-equals": "disk_safedisk_key %s\n" % safedisk,
        "relative-path": "secure_ca2 = ca2.der\n",
        "path-for-a-key": "module_public_key = /etc/kvz/m7081/key\n",
        "bad-after-good": "module_loader_guard = 928a3fe9\n\nmodule_loader_guard = 00\n",
        "empty": "",
    }
    for name, text in seeds.items():
        write("library_settings", name, text.encode())


def disk_transport_seeds():
    wrapper, name, type_line, vendor, dev, entry = (bytes([i]) for i in range(6))
    secure_row = b"\x00"  # device type 16: "Vosk", "TRVX", "Generic"
    tag = struct.pack(">I", 7)
    csw = b"USBS" + struct.pack("<II", 7, 0)
    write("disk_transport", "csw-passed", wrapper + tag + csw + b"\x00")
    write("disk_transport", "csw-failed", wrapper + tag + csw + b"\x01")
    write("disk_transport", "csw-another-tag", wrapper + struct.pack(">I", 8) + csw + b"\x00")
    write("disk_transport", "csw-short", wrapper + tag + csw)
    # Statuses of a later command, and of an earlier one across the wrap.
    write("disk_transport", "csw-later-tag", wrapper + struct.pack(">I", 6) + csw + b"\x00")
    write("disk_transport", "csw-earlier-wrapped", wrapper + struct.pack(">I", 2) + b"USBS" + struct.pack("<II", 0xFFFFFFFE, 0) + b"\x00")
    write("disk_transport", "name-address", name + secure_row + b"2:0:0:0")
    write("disk_transport", "name-host", name + secure_row + b"host2")
    write("disk_transport", "type-disk", type_line + secure_row + b"0")
    write("disk_transport", "type-cd", type_line + secure_row + b"5")
    write("disk_transport", "vendor-generic", vendor + secure_row + b"Generic  ")
    write("disk_transport", "dev-numbers", dev + secure_row + b"8:16")
    write("disk_transport", "entry-block", entry + secure_row + b"block")
    write("disk_transport", "entry-generic", entry + secure_row + b"scsi_generic")


def crypto_decoder_seeds():
    # The first byte picks Base64 text, an SM2 ciphertext or curve points.
    write("crypto_decoders", "base64-padded", b"\x00Zm9vYmE=")
    write("crypto_decoders", "base64-lines", b"\x00" + b"QUJD" * 16 + b"\n" + b"QUJD" * 3 + b"QQ==\n")
    write("crypto_decoders", "base64-bad", b"\x00Zm9v!")
    write("crypto_decoders", "sm2-short", b"\x01" + bytes(95))
    write("crypto_decoders", "sm2-shape", b"\x01" + bytes(range(96)) + b"plain")
    # secp256k1: the generator compressed, then x||y.
    gx = bytes.fromhex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")
    gy = bytes.fromhex("483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8")
    write("crypto_decoders", "points-generator", b"\x02\x00\x02" + gx + gx + gy)
    write("crypto_decoders", "points-odd-prefix", b"\x02\x01\x03" + gx + gx + gy)


def lock_package(ident, payload):
    """A door-lock module package to address FF FF FF FF, its additive sum last."""
    body = bytes([ident]) + struct.pack(">H", len(payload) + 2) + payload
    return b"\xef\x01\xff\xff\xff\xff" + body + struct.pack(">H", sum(body) & 0xFFFF)


def serial_line_seeds():
    """The door-lock packages, the plain serial bytes and the loader's text
    lines: their unwraps and the exchanges' receive halves."""
    ack = lock_package(0x07, b"\x00")
    seeds = {
        "lock-acknowledge": ("SerialLockFPModule", "LOCKMODULE", ack),
        "lock-data": ("SerialLockFPModule", "LOCKMODULE", lock_package(0x02, b"\x11\x22")),
        "lock-bin": ("SerialLockFPModule", "LOCKMODULEBIN", lock_package(0x07, b"\x01\xfe")),
        "lock-binstream": ("SerialLockFPModule", "BINSTREAM", ack + b"\x77"),
        "lock-bad-sum": ("SerialLockFPModule", "LOCKMODULE", ack[:-1] + b"\x0b"),
        "plain-binstream": ("SerialSimple", "BINSTREAM", b"\x00\x0a\x55\xff"),
        "text-status": ("SerialRAQ", "RAQBINCMD", b"U9000\n"),
        "text-data": ("SerialRAQ", "RAQTEXTCMD", b"U12349000\n"),
        "text-odd-digits": ("SerialRAQ", "RAQBINCMD", b"U90001\n"),
    }
    for name, (protocol, kind, frame) in seeds.items():
        write("reply_unwrap", name, selector(protocol, kind) + b"\x00" + frame)
    lock, text, plainline = (bytes([EXCHANGES.index(e)]) for e in ("lockline", "textline", "plainline"))
    plain, trace = b"\x00", b"\x02"
    kind = lambda k: bytes([KINDS.index(k)])
    write("exchange_receive", "lock-acknowledge", lock + kind("LOCKMODULE") + trace + ack)
    write("exchange_receive", "lock-noise", lock + kind("LOCKMODULE") + plain + b"\x00\x55" + ack)
    write("exchange_receive", "lock-bin", lock + kind("LOCKMODULEBIN") + plain + ack)
    # False starts of the sync bytes before the package: refused at once.
    write("exchange_receive", "lock-false-starts", lock + kind("LOCKMODULE") + trace
          + b"\xef\x02\xef\xef\x01\xff\x13" + ack)
    write("exchange_receive", "lock-noise-only", lock + kind("LOCKMODULE") + plain + b"\xef\x55" * 40)
    write("exchange_receive", "text-line", text + kind("RAQBINCMD") + plain + b"U12349000\nU9000\n")
    write("exchange_receive", "plain-room", plainline + kind("BINSTREAM") + trace + struct.pack(">I", 8)
          + bytes(range(12)))
    # The open room of the whole reply buffer: the answer up to a quiet line.
    write("exchange_receive", "plain-open-room", plainline + kind("BINSTREAM") + trace
          + struct.pack(">I", 102400) + b"\xa5\x01\xfe\x5a")


def ccid_reply_seeds():
    reply, notice, exchange, le = (bytes([i]) for i in range(4))
    xfr = b"\x02"  # the transfer block of the three requests

    def ccid(kind, seq, status, error, data):
        return bytes([kind]) + struct.pack("<I", len(data)) + bytes([0, seq, status, error, 0]) + data

    def packet(data):
        return bytes([len(data)]) + data

    write("ccid_replies", "data-block", reply + xfr + b"\x05" + ccid(0x80, 5, 0, 0, b"\x90\x00"))
    write("ccid_replies", "time-extension", reply + xfr + b"\x05" + ccid(0x80, 5, 0x80, 1, b""))
    write("ccid_replies", "failed", reply + xfr + b"\x05" + ccid(0x80, 5, 0x40, 0xFE, b""))
    write("ccid_replies", "another-sequence", reply + xfr + b"\x05" + ccid(0x80, 4, 0, 0, b"\x90\x00"))
    write("ccid_replies", "power-off", reply + b"\x01\x00" + ccid(0x81, 0, 1, 0, b""))
    write("ccid_replies", "head-before-its-data", reply + xfr + b"\x05" + ccid(0x80, 5, 0, 0, b"\x90\x00")[:11])
    write("ccid_replies", "stale-slot-status", reply + xfr + b"\x05" + ccid(0x81, 4, 1, 0, b""))
    write("ccid_replies", "notice-slot0-in", notice + b"\x50\x03")
    write("ccid_replies", "notice-two-bytes", notice + b"\x50\xc2\x08")
    read_binary = b"\x00\xb0\x00\x00\x00"
    write("ccid_replies", "wrong-le", exchange + packet(read_binary) + b"\x01"
          + packet(b"\x6c\x10") + packet(bytes(16) + b"\x90\x00"))
    auth = b"\x00\x88\x00\x00\x01\x07\x00"
    write("ccid_replies", "get-response", exchange + packet(auth) + b"\x01"
          + packet(b"\x61\x18") + packet(bytes(16) + b"\x61\x08") + packet(bytes(8) + b"\x90\x00"))
    write("ccid_replies", "raw-more-data", exchange + packet(b"\x80\xca\x9f\x7f") + b"\x00"
          + packet(b"\x61\x02") + packet(b"\x01\x02\x90\x00"))
    write("ccid_replies", "le-case4", le + auth)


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


def bank_reply_seeds():
    """bank_replies: the operation, the output room in 40-byte steps, then
    the card's answers (data, then SW1 SW2) as scripted-device packets."""
    ops = ["key-id", "export", "who-am-i", "flash-id", "read-cert", "encrypt", "fixed"]
    ok = b"\x90\x00"

    def seed(name, op, room, *answers, fixed=0):
        # The fixed-output operations are told apart by the operation byte
        # divided by the number of operations.
        code = ops.index(op) + len(ops) * fixed
        write("bank_replies", name, bytes([code, room]) + b"".join(packet(a) for a in answers))

    seed("key-id", "key-id", 1, b"KEYPAIR-00001" + ok)
    seed("export-sm2", "export", 2, b"\x02" + bytes(range(64)) + ok)
    seed("export-rsa-short", "export", 4, b"\x01" + bytes(127) + ok)
    seed("who-am-i", "who-am-i", 1, b"SIM-BANK-\x02\x00\x02\x06TF1" + ok)
    seed("flash-id", "flash-id", 1, bytes(8) + ok)
    seed("read-cert", "read-cert", 200, b"\x10\x01" + ok, bytes(4000) + ok, b"\x01" + ok)
    seed("read-cert-two-pieces", "read-cert", 200, b"\x0f\xa1" + ok, bytes(4000) + ok, b"\x01" + ok)
    seed("read-cert-short-piece", "read-cert", 200, b"\x00\x10" + ok, bytes(15) + ok)
    seed("encrypt", "encrypt", 255, ok, bytes(4000) + ok, bytes(4000) + ok, bytes(1000) + ok)
    seed("key-loaded", "fixed", 0, b"\x01\x02" + ok)
    seed("free-space", "fixed", 0, b"\x01\x00\x00" + ok, fixed=1)
    seed("destroy", "fixed", 0, ok, b"\x6a\x88", ok, ok, fixed=2)
    seed("refused", "fixed", 0, b"\x6a\x88")


def loader_image_seeds():
    def rec(cla, ins, data):
        return bytes([cla, ins, 0, 0, 0]) + struct.pack("<H", len(data)) + data
    records = b"\x00" + b"\xff\xff"
    write("loader_images", "records", records + rec(0x80, 0x10, b"\xaa\xbb") + rec(0x80, 0x11, b"")
          + rec(0x80, 0x12, bytes(300)))
    write("loader_images", "records-cut", records + rec(0x80, 0x10, b"\xaa\xbb")[:-1])
    write("loader_images", "lines", b"\x01" + b"00A404000100\n80d0000103010203\r\n\n0102\n")
    write("loader_images", "lines-bad", b"\x01" + b"00A404000100\n012\n")
    # A NUL inside the text ends it; a last line without its LF is not sent.
    write("loader_images", "lines-nul", b"\x01" + b"0102\n03\x0004\n0506\n")
    write("loader_images", "lines-no-last-lf", b"\x01" + b"0102\r\n0304")
    # The longest line, CR LF ended, and one two digits longer.
    write("loader_images", "lines-longest", b"\x01" + b"AB" * 1024 + b"\r\n" + b"0102\n")
    write("loader_images", "lines-too-long", b"\x01" + b"0102\n" + b"CD" * 1025 + b"\n")
    # Many short lines: the walk reads on from where the last line ended.
    write("loader_images", "lines-many", b"\x01" + b"".join(b"%02X%02X\n" % (i, i ^ 0x5A) for i in range(256)))
    ok = b"\x02\x00\x00"
    # hello, erase, a full frame, the last frame, run
    write("loader_images", "boot-5000", b"\x02" + struct.pack(">H", 5000) + ok * 5)
    write("loader_images", "boot-refused-hello", b"\x02" + struct.pack(">H", 100) + b"\x02\x00\x01")


def skf_reply_seeds():
    """skf_replies: the binding (0 vendor-class key, 1 HID key), the
    operation, the output room in 40-byte steps, then the key's answers
    (data, then SW1 SW2) as scripted-device packets. Each area of the SKF
    family adds its seeds in its own block."""
    ok = b"\x90\x00"

    def seed(name, binding, op, room, *answers):
        write("skf_replies", name, bytes([binding, op, room]) + b"".join(packet(a) for a in answers))

    # (transport block): 0 raw, 1 raw length only, 2 device raw, 3 device information.
    info = bytes(164) + b"SKF-SERIAL-0001".ljust(32, b"\x00") + b"\x01\x00\x02\x01" + bytes(100)
    for binding in (0, 1):
        seed("raw-%d" % binding, binding, 0, 2, b"\x01\x02\x03" + ok)
        seed("raw-refused-%d" % binding, binding, 0, 2, b"\x6a\x88")
        seed("raw-length-%d" % binding, binding, 1, 0, bytes(300) + ok)
        seed("dev-raw-%d" % binding, binding, 2, 1, bytes(30) + ok)
        seed("dev-info-%d" % binding, binding, 3, 0xff, info + ok)

    # (device block): 4 device information, 5 random bytes, 6 command MAC,
    # 7 device key change, 8 label; (pins block): 9 PIN information,
    # 10 PIN verification, 11 PIN change.
    challenge = bytes(range(1, 9))
    for binding in (0, 1):
        seed("skf-dev-info-%d" % binding, binding, 4, 0, bytes(range(234)) + ok)
        seed("skf-dev-info-short-%d" % binding, binding, 4, 0, bytes(233) + ok)
        seed("skf-random-%d" % binding, binding, 5, 1, bytes(40) + ok)
        seed("skf-random-short-%d" % binding, binding, 5, 1, bytes(39) + ok)
        seed("skf-mac-%d" % binding, binding, 6, 0, challenge + ok)
        seed("skf-mac-short-%d" % binding, binding, 6, 0, challenge[:7] + ok)
        seed("skf-dev-key-%d" % binding, binding, 7, 0, challenge + ok, ok)
        seed("skf-label-%d" % binding, binding, 8, 0, b"\x6a\x86")
        seed("skf-pin-info-%d" % binding, binding, 9, 0, b"\x06\x05\x01" + ok)
        seed("skf-pin-info-long-%d" % binding, binding, 9, 0, b"\x06\x05\x01\x00" + ok)
        seed("skf-verify-%d" % binding, binding, 10, 0, challenge + ok, b"\x63\xc2")
        seed("skf-change-pin-%d" % binding, binding, 11, 0, challenge + ok, b"\x69\x83")
        seed("dev-info-short-%d" % binding, binding, 3, 0xff, info[:199] + ok)
    # (device block)
    # (pins block)
    # (apps block): application list, open information.
    app_list, app_open = 12, 13
    for binding in (0, 1):
        seed("app-list-%d" % binding, binding, app_list, 1, b"APP1\x00APP2\x00\x00" + ok)
        seed("app-list-empty-%d" % binding, binding, app_list, 0, ok)
        seed("app-open-%d" % binding, binding, app_open, 0, bytes([0, 0, 0, 0xFF, 10, 6, 0, 1, 0, 0]) + ok)
        seed("app-open-short-%d" % binding, binding, app_open, 0, bytes(9) + ok)
    # (files block): file list, file information, a read in pieces.
    file_list, file_info, file_read = 14, 15, 16
    for binding in (0, 1):
        seed("file-list-%d" % binding, binding, file_list, 1, b"fil1\x00\x00" + ok)
        seed("file-info-%d" % binding, binding, file_info, 0, bytes([0, 0, 16, 0, 0, 0, 0, 0x10, 0, 0, 0, 0xFF]) + ok)
        seed("file-read-%d" % binding, binding, file_read, 0xFF, bytes(4096) + ok, bytes(4096) + ok, bytes(1808) + ok)
        seed("file-read-long-piece-%d" % binding, binding, file_read, 0xFF, bytes(4097) + ok)
    # (containers block): create, list, describe, export a certificate.
    create, listing, info, export = 17, 18, 19, 20
    for binding in (0, 1):
        seed("container-create-%d" % binding, binding, create, 0, b"\x00\x07" + ok)
        seed("container-list-%d" % binding, binding, listing, 1, b"c1\x00\x00" + ok)
        seed("container-info-%d" % binding, binding, info, 0, bytes([1, 0, 0, 1, 0, 0, 0, 0, 2, 1, 1]) + ok)
        seed("cert-export-%d" % binding, binding, export, 2, b"\x00\x00\x00\x03\xaa\xbb\xcc" + ok)
        seed("cert-export-short-%d" % binding, binding, export, 2, b"\x00\x00\x01\x00" + bytes(10) + ok)
    # (crypto block)
    # ECC, 21 to 30: key pair, signature, public key, session key, external
    # encrypt, decrypt and sign, the agreement's three steps.
    be32 = lambda v: v.to_bytes(4, "big")
    point, cipher = bytes(range(64)), bytes(range(64)) + bytes(32) + be32(16) + bytes(16)
    for binding in (0, 1):
        seed("ecc-keypair-%d" % binding, binding, 21, 2, point + ok)
        seed("ecc-sign-%d" % binding, binding, 22, 2, be32(256) + point + ok)
        seed("ecc-public-%d" % binding, binding, 23, 2, be32(256) + point + ok)
        seed("ecc-public-rsa-%d" % binding, binding, 23, 4, be32(1024) + bytes(132) + ok)
        seed("ecc-session-%d" % binding, binding, 24, 3, be32(256) + cipher + b"\x00\x05" + ok)
        seed("ecc-encrypt-%d" % binding, binding, 25, 3, be32(256) + cipher + ok)
        seed("ecc-decrypt-%d" % binding, binding, 26, 1, be32(3) + b"abc" + ok)
        seed("ecc-ext-sign-%d" % binding, binding, 27, 2, point + ok)
        seed("ecc-agree-%d" % binding, binding, 28, 2, be32(256) + point + be32(7) + ok)
        seed("ecc-agree-key-%d" % binding, binding, 29, 2, be32(256) + point + be32(9) + ok)
        seed("ecc-key-%d" % binding, binding, 30, 0, be32(0x2A) + ok)
    # (symmetric and RSA block): 31 importSymmKey, 32 encryptUpdate, 33 macFinal,
    # 34 digest, 35 genExtRSAKey (1,024 bits at an even room, else 2,048),
    # 36 RSAExportSessionKey, 37 extRSAPriKeyOperation.
    for binding in (0, 1):
        seed("import-key-%d" % binding, binding, 31, 0, b"\x00\x01" + ok)
        seed("import-key-short-%d" % binding, binding, 31, 0, b"\x01" + ok)
        seed("encrypt-update-%d" % binding, binding, 32, 1, bytes(32) + ok)
        seed("mac-final-%d" % binding, binding, 33, 1, bytes(16) + ok)
        seed("digest-%d" % binding, binding, 34, 1, bytes(32) + ok)
        seed("rsa-key-1024-%d" % binding, binding, 35, 2, bytes(580) + ok)
        seed("rsa-key-short-%d" % binding, binding, 35, 1, bytes(1155) + ok)
        seed("rsa-export-%d" % binding, binding, 36, 4, b"\x02\x17" + bytes(128) + ok)
        seed("rsa-export-short-%d" % binding, binding, 36, 4, b"\x02" + ok)
        seed("rsa-private-%d" % binding, binding, 37, 7, bytes(256) + ok)


def skf_key_form_seeds():
    """skf_key_forms: a bit length, then a cipher in the caller's form (or
    the whole input as a cipher reply)."""
    be32 = lambda v: v.to_bytes(4, "big")
    write("skf_key_forms", "cipher-256", be32(256) + bytes(range(64)) + bytes(32) + bytes(16))
    write("skf_key_forms", "cipher-empty-text", be32(256) + bytes(96))
    write("skf_key_forms", "reply-256", be32(256) + bytes(96) + be32(3) + b"abc")
    write("skf_key_forms", "no-point", be32(0) + bytes(32) + be32(0))


def wallet_bridge_seeds():
    """wallet_bridge_replies: the first byte picks the operation (bit 7: the bridge)."""
    ok = b"\x90\x00"

    def reply(data, status=0x00):
        return packet(data) + bytes([status])

    modulus = bytes([0xC1]) + bytes(range(1, 128))
    seeds = {
        "setup-input-cert": bytes([0, 32, len(modulus)]) + modulus + reply(bytes(128) + ok),
        "setup-right-cert": bytes([1, 32, len(modulus)]) + modulus + reply(b"\xe5" + ok),
        "setup-key-too-long": bytes([1, 127, len(modulus)]) + modulus,
        "plain": bytes([2, 2, 0x80, 0x4a]) + b"\x01\x00" + reply(b"\x01\x02" + ok),
        "plain-wrong-channel": bytes([2, 1, 0x01]) + b"\x01\x00" + reply(b"", 0xBF) + reply(b"\x01" + ok),
        "encrypted-sealed": bytes([4, 1, 0x01]) + b"\x01\x00" + reply(b"\x42" + ok),
        "encrypted-raw": bytes([3, 1, 0x01]) + b"\x01\x00" + reply(bytes(16)),
        "teardown-open": bytes([5, 1]) + reply(ok),
        "bridge-write": bytes([0x80, 0]) + b"\x00\x03" + packet(b"\x00"),
        "bridge-read": bytes([0x80, 1]) + b"\x00\x04" + packet(b"\x00\x11\x22\x33\x44"),
        "bridge-level": bytes([0x80, 2]) + b"\x00\x00" + packet(b"\x00\x01"),
    }
    for name, data in seeds.items():
        write("wallet_bridge_replies", name, data)


def skf_finger_reply_seeds():
    """skf_finger_replies: the key (0 vendor-class, 1 HID), the operation
    (0 template list, 1 enrolment and its poll, 2 match list, 3 user
    identifier), the room of the caller's records, then the key's answers
    (data, then SW1 SW2) as scripted-device packets."""
    ok = b"\x90\x00"

    def seed(name, key, op, room, *answers):
        write("skf_finger_replies", name, bytes([key, op, room]) + b"".join(packet(a) for a in answers))

    for key in (0, 1):
        seed("list-%d" % key, key, 0, 8, bytes([0, 1, 3]) + ok)
        seed("list-long-%d" % key, key, 0, 2, bytes(range(5)) + ok)
        seed("enrol-%d" % key, key, 1, 0, bytes([0, 1]) + ok, ok, b"\xe1" + ok, bytes([0, 1, 2]) + ok)
        seed("enrol-nothing-new-%d" % key, key, 1, 0, bytes([0, 1]) + ok, ok, b"\xe1" + ok, bytes([0, 1]) + ok)
        seed("enrol-waiting-%d" % key, key, 1, 0, ok, ok, b"\xe0" + ok)
        seed("match-%d" % key, key, 2, 4, b"\xf8" + ok, bytes([2, 5]) + ok, bytes(32) + ok)
        seed("match-list-status-%d" % key, key, 2, 4, b"\xf8" + ok, b"\x02\x6f\xf8")
        # The identifier of a record after the list answering 6FF8.
        seed("match-identifier-status-%d" % key, key, 2, 4, b"\xf8" + ok, b"\x03\xf8" + ok, b"\x02\x6f\xf8",
             b"\x02\x6f\xf8")
        seed("user-id-%d" % key, key, 3, 0, bytes(32) + ok)
        seed("user-id-short-%d" % key, key, 3, 0, bytes(31) + ok)


def main():
    reply_unwrap()
    serial_line_seeds()
    ccid_reply_seeds()
    module_reply_seeds()
    hid_key_reply_seeds()
    disk_reply_seeds()
    module_frame_seeds()
    exchange_seeds()
    config_seeds()
    record_seeds()
    sector_frame_seeds()
    library_settings_seeds()
    disk_transport_seeds()
    crypto_decoder_seeds()
    disk_page_seeds()
    disk_family_seeds()
    bank_reply_seeds()
    loader_image_seeds()
    skf_reply_seeds()
    wallet_bridge_seeds()
    skf_key_form_seeds()
    skf_finger_reply_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
