"""Prints the data rows of a history workbook, one line a row: device name, tab, value text.
The head rows (title, record type, range, column titles) are skipped; every sheet is read."""
import sys

import openpyxl

HEAD_ROWS = 5
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
for sheet in book.worksheets:
    for row in sheet.iter_rows(min_row=HEAD_ROWS + 1, values_only=True):
        if row and row[3] is not None:
            print(f"{row[3]}\t{row[4]}")
