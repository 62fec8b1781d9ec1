#!/usr/bin/env python3
"""Writes the archive seeds of fuzz/corpus/archive: small zips, gzip-compressed tars and plain
tars (which the archive target compresses itself), well-formed ones and ones holding entries
that the extractor must refuse. Run it again after changing it; the output is deterministic."""
import gzip
import io
import os
import tarfile
import zipfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "archive")
MTIME = 1714557600


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 10, 0, 0))
            info.create_system = 3
            info.external_attr = mode << 16
            info.compress_type = method
            z.writestr(info, data)
    return buf.getvalue()


def tar_bytes(entries, form=tarfile.PAX_FORMAT):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=form) as t:
        for name, kind, data, extra in entries:
            info = tarfile.TarInfo(name)
            info.mtime = MTIME
            info.type = kind
            info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
            if kind == tarfile.REGTYPE:
                info.size = len(data)
                info.mode = extra or 0o644
                t.addfile(info, io.BytesIO(data))
            else:
                if kind in (tarfile.SYMTYPE, tarfile.LNKTYPE):
                    info.linkname = extra
                t.addfile(info)
    data = buf.getvalue()
    # Without the padding to a whole 10 KiB record: the two end blocks are enough.
    end = len(data.rstrip(b"\0"))
    return data[: (end + 511) // 512 * 512 + 1024]


def gz(data):
    return gzip.compress(data, compresslevel=9, mtime=0)


runtime = [
    ("jre/", tarfile.DIRTYPE, b"", None),
    ("jre/bin/java", tarfile.REGTYPE, b"#!/bin/sh\necho java\n", 0o755),
    ("jre/lib/modules", tarfile.REGTYPE, b"modules" * 8, None),
]
hostile = [
    ("ok.txt", tarfile.REGTYPE, b"ok", None),
    ("link", tarfile.SYMTYPE, b"", "/etc/passwd"),
    ("hard", tarfile.LNKTYPE, b"", "ok.txt"),
    ("fifo", tarfile.FIFOTYPE, b"", None),
    ("../escape.txt", tarfile.REGTYPE, b"out", None),
]
seeds = {
    "runtime.zip": zip_bytes([("jre/", b"", 0o40755), ("jre/bin/java", b"#!/bin/sh\n", 0o100755),
                              ("jre/release", b"JAVA_VERSION=17\n" * 4, 0o100644)]),
    "stored.zip": zip_bytes([("a.txt", b"stored", 0o100644), ("dir/b.txt", b"", 0o100600)], zipfile.ZIP_STORED),
    "escape.zip": zip_bytes([("../../escape.txt", b"out", 0o100644), ("link", b"/etc/passwd", 0o120777)]),
    "runtime_pax.tar.gz": gz(tar_bytes(runtime)),
    "runtime_gnu.tar.gz": gz(tar_bytes(runtime + [("jre/" + "long" * 30 + ".txt", tarfile.REGTYPE, b"x", None)],
                                     tarfile.GNU_FORMAT)),
    "hostile.tar.gz": gz(tar_bytes(hostile)),
    "runtime_ustar.tar": tar_bytes(runtime, tarfile.USTAR_FORMAT),
    "hostile.tar": tar_bytes(hostile, tarfile.GNU_FORMAT),
    # As tar -C dir -czf x.tar.gz . writes it: the destination itself first.
    "dot_first.tar.gz": gz(tar_bytes([("./", tarfile.DIRTYPE, b"", None), ("./bin/java", tarfile.REGTYPE, b"x", 0o755),
                                      (".", tarfile.REGTYPE, b"root", None)])),
    "dot_first.zip": zip_bytes([("./", b"", 0o40755), ("./bin/java", b"#!/bin/sh\n", 0o100755)]),
}
os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
