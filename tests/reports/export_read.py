"""Reads a workbook back with openpyxl and prints what the export test checks, as JSON."""
import json
import sys

import openpyxl
from openpyxl.styles.numbers import BUILTIN_FORMATS


def style(cell):
    f = cell.font
    return {
        "font": f.name, "size": f.sz, "bold": bool(f.b),
        "fill": cell.fill.fill_type, "colour": cell.fill.fgColor.rgb if cell.fill.fill_type else None,
        "align": cell.alignment.horizontal,
        "borders": [cell.border.left.style, cell.border.right.style,
                    cell.border.top.style, cell.border.bottom.style],
        "numfmt": cell.number_format, "type": cell.data_type,
    }


book = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": [], "builtin5": BUILTIN_FORMATS[5]}
for ws in book.worksheets:
    rows = [[c.value for c in row] for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=7)]
    out["sheets"].append({
        "name": ws.title,
        "freeze": ws.freeze_panes,
        "rows": rows,
        "widths": [ws.column_dimensions[c].width for c in "ABCDEFG"],
        "title": style(ws["A2"]), "subtitle": style(ws["A4"]),
        "header": style(ws["D5"]), "data": style(ws["G6"]),
    })
print(json.dumps(out))
