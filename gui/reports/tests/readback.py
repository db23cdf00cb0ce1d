#!/usr/bin/env python3
"""Reads the reports' exports back with readers of Python's own, for the
tests: a comma-separated file by the csv module (one JSON list per record),
a workbook by zipfile and the XML of its first sheet (its name, each cell's
reference, type, bold font, fill colour and value with the shared strings
resolved, and the column widths)."""
import csv
import io
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"


def read_csv(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    text = data.decode("utf-8")
    for row in csv.reader(io.StringIO(text, newline="")):
        print(json.dumps(row, ensure_ascii=False))


def read_xlsx(path):
    with zipfile.ZipFile(path) as z:
        book = ET.fromstring(z.read("xl/workbook.xml"))
        sheets = book.findall("m:sheets/m:sheet", NS)
        print("sheets", len(sheets), sheets[0].get("name"))
        shared = []
        if "xl/sharedStrings.xml" in z.namelist():
            for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", NS):
                shared.append("".join(t.text or "" for t in si.iter("{%s}t" % NS["m"])))
        styles = ET.fromstring(z.read("xl/styles.xml"))
        fonts = styles.findall("m:fonts/m:font", NS)
        fills = styles.findall("m:fills/m:fill", NS)
        xfs = styles.findall("m:cellXfs/m:xf", NS)

        def style(index):
            xf = xfs[index]
            font = fonts[int(xf.get("fontId", "0"))]
            bold = font.find("m:b", NS) is not None
            name = font.find("m:name", NS)
            size = font.find("m:sz", NS)
            fill = fills[int(xf.get("fillId", "0"))].find("m:patternFill", NS)
            rgb = "-"
            if fill is not None and fill.get("patternType") == "solid":
                fg = fill.find("m:fgColor", NS)
                rgb = fg.get("rgb") if fg is not None else "?"
            return ("bold:%s:%s" % (name.get("val"), size.get("val"))) if bold else "plain", rgb

        sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
        for col in sheet.findall("m:cols/m:col", NS):
            print("col", col.get("min"), col.get("max"), col.get("width"))
        for c in sheet.iter("{%s}c" % NS["m"]):
            t = c.get("t", "n")
            v = c.find("m:v", NS)
            f = c.find("m:f", NS)
            value = v.text if v is not None else ""
            if t == "s":
                value = shared[int(value)]
            elif t == "inlineStr":
                value = "".join(x.text or "" for x in c.iter("{%s}t" % NS["m"]))
            if f is not None:
                t = "formula"
            font, rgb = style(int(c.get("s", "0")))
            print("cell", c.get("r"), t, font, rgb, json.dumps(value, ensure_ascii=False))


if __name__ == "__main__":
    {"csv": read_csv, "xlsx": read_xlsx}[sys.argv[1]](sys.argv[2])
