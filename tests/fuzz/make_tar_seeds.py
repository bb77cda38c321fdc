#!/usr/bin/env python3
"""Writes the seed archives of the tar_extract harness into corpus/tar_extract/.

The seeds are committed; run this again only to change them. Each is small:
a plain tree, names that climb out of the destination, a link followed by a
file through it, a file through the link the harness places in the
destination, a long pax name, and a GNU sparse entry whose header claims far
more bytes than the archive holds.
"""
import io
import os
import tarfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "tar_extract")


def entry(name, kind=tarfile.REGTYPE, data=b"", linkname="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.mtime = 0
    info.linkname = linkname
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    return info, (io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def archive(entries, fmt=tarfile.USTAR_FORMAT):
    tarfile.RECORDSIZE = 512  # no padding to the usual 10 KiB record: small seeds
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as tar:
        for info, data in entries:
            tar.addfile(info, data)
    return buf.getvalue()


def octal(value, width):
    return ("%0*o" % (width - 1, value)).encode() + b"\0"


def gnu_sparse(name, stored, claimed):
    """An old-style GNU sparse header ('S'): one data chunk of `stored` bytes
    at offset 0 of a file `claimed` bytes long."""
    h = bytearray(512)
    h[0:len(name)] = name.encode()
    h[100:108] = octal(0o644, 8)
    h[108:116] = octal(0, 8)
    h[116:124] = octal(0, 8)
    h[124:136] = octal(len(stored), 12)
    h[136:148] = octal(0, 12)
    h[156] = ord("S")
    h[257:265] = b"ustar  \0"
    h[386:398] = octal(0, 12)            # first chunk: offset
    h[398:410] = octal(len(stored), 12)  # ... and length
    h[482] = 0                           # no extension headers
    h[483:495] = octal(claimed, 12)      # real size
    h[148:156] = b"        "
    h[148:156] = ("%06o" % sum(h)).encode() + b"\0 "
    body = stored + b"\0" * (-len(stored) % 512)
    return bytes(h) + body + b"\0" * 1024


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "plain.tar": archive([
            entry("site", tarfile.DIRTYPE, mode=0o755),
            entry("site/index.html", data=b"<h1>hi</h1>\n"),
            entry("site/a/b.txt", data=b"nested\n", mode=0o600),
        ]),
        "climbing-names.tar": archive([
            entry("../escape.txt", data=b"x"),
            entry("a/../../escape2.txt", data=b"x"),
            entry("/abs/file.txt", data=b"x"),
            entry("..hidden", data=b"x"),
            entry("./ok.txt", data=b"kept"),
        ]),
        "link-then-file.tar": archive([
            entry("l", tarfile.SYMTYPE, linkname="../outside"),
            entry("l/pwned.txt", data=b"through a link"),
            entry("h", tarfile.LNKTYPE, linkname="/etc/hostname"),
        ]),
        "through-placed-link.tar": archive([
            entry("link/sub", tarfile.DIRTYPE, mode=0o755),
            entry("link/pwned.txt", data=b"through the destination's own link"),
            entry("file-link", data=b"replaces the link"),
        ]),
        "long-pax-name.tar": archive([
            entry("d/" + "n" * 150 + "/caf\u00e9.txt", data=b"long name"),
        ], fmt=tarfile.PAX_FORMAT),
        "gnu-sparse.tar": gnu_sparse("sparse.bin", b"data", 64 << 20),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
