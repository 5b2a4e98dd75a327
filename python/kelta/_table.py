"""The table every tabular result of kelta comes as."""
import math
import os

import numpy


class Table(dict):
    """Columns of one length (numpy arrays), by key (``t["betx"]``) and by attribute (``t.betx``).

    ``units`` maps each column to its unit ("" for none); ``header`` holds the values that are not
    columns (the step, the tracked particles, ...), also readable by attribute. ``to_pandas()``
    makes a pandas DataFrame, ``to_tfs(path)`` writes a TFS table. ``pandas.DataFrame(t)`` works
    too, since the columns are the dict's items.
    """

    __slots__ = {
        "units": "The unit of each column (\"\" for none).",
        "header": "The values that are not columns.",
        "_aliases": "Earlier names of columns.",
        "_title": "What the table holds.",
    }

    def __init__(self, columns, units, header=None, aliases=None, title=""):
        super().__init__(columns)
        self.units = {key: units.get(key, "") for key in self}
        self.header = dict(header or {})
        self._aliases = dict(aliases or {})
        self._title = title

    def __missing__(self, key):
        # Keys of earlier versions: the units dict and the values now in the header or renamed.
        if key == "units":
            return self.units
        if key in self.header:
            return self.header[key]
        if key in self._aliases:
            return self[self._aliases[key]]
        raise KeyError(key)

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        try:
            return self[name]
        except KeyError:
            raise AttributeError(f"{type(self).__name__} has no column or header value {name!r}") from None

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(self) | set(self.header))

    def __reduce__(self):
        return (type(self), (dict(self), self.units, self.header, self._aliases, self._title))

    @property
    def columns(self):
        """The column names, in order."""
        return list(self)

    @property
    def rows(self):
        """The number of rows."""
        return len(next(iter(self.values()))) if self else 0

    def __repr__(self):
        title = f" {self._title}" if self._title else ""
        lines = [f"<kelta.Table{title}: {self.rows} rows x {len(self)} columns>"]
        names = [f"{k}[{self.units[k]}]" if self.units.get(k) else k for k in self]
        shown = list(range(self.rows)) if self.rows <= 10 else [0, 1, 2, 3, 4, None, *range(self.rows - 4, self.rows)]
        cells = [names]
        for i in shown:
            if i is None:
                cells.append(["..."] * len(self))
                continue
            cells.append([_cell(self[k][i]) for k in self])
        widths = [max(len(row[c]) for row in cells) for c in range(len(self))]
        for row in cells:
            lines.append("  ".join(text.rjust(w) for text, w in zip(row, widths)).rstrip())
        for key, value in self.header.items():
            shape = getattr(value, "shape", None)
            lines.append(f"{key}: " + (f"array of shape {shape}" if shape else repr(value)))
        return "\n".join(lines)

    def compare(self, reference):
        """This optics (a table of lattice functions such as Lattice.functions()) against the
        reference (a Lattice, a table or a file name): see kelta.compare."""
        from ._compare import compare

        return compare(reference, self)

    def to_pandas(self):
        """The columns as a pandas DataFrame; units and header values go to its attrs."""
        import pandas  # optional: only this method needs it

        frame = pandas.DataFrame(dict(self))
        frame.attrs["units"] = dict(self.units)
        frame.attrs.update({k: v for k, v in self.header.items() if numpy.ndim(v) == 0})
        return frame

    def to_tfs(self, path):
        """Writes the table as a TFS file (the columns' names in capitals, their units in the
        header as UNIT_<NAME>; the units are the module's, such as cm)."""
        out = [_tfs_header("TYPE", "KELTA")]
        if self._title:
            out.append(_tfs_header("TITLE", self._title))
        for key, value in self.header.items():
            if numpy.ndim(value) == 0:
                out.append(_tfs_header(key.upper(), value))
        for key in self:
            if self.units.get(key):
                out.append(_tfs_header("UNIT_" + key.upper(), self.units[key]))
        out.append("* " + " ".join(f"{k.upper():>18}" for k in self))
        out.append("$ " + " ".join(f"{_tfs_type(self[k]):>18}" for k in self))
        for i in range(self.rows):
            out.append("  " + " ".join(f"{_tfs_value(self[k][i]):>18}" for k in self))
        with open(os.fspath(path), "w", encoding="utf-8") as f:
            f.write("\n".join(out) + "\n")


def _cell(value):
    if isinstance(value, (float, numpy.floating)):
        return f"{float(value):.6g}"
    return str(value)


def _tfs_type(column):
    kind = numpy.asarray(column).dtype.kind
    return "%s" if kind in "US" else "%d" if kind in "iub" else "%le"


def _tfs_value(value):
    if isinstance(value, (str, numpy.str_)):
        return '"' + str(value) + '"'
    if isinstance(value, (bool, numpy.bool_)):
        return str(int(value))
    if isinstance(value, (int, numpy.integer)):
        return str(int(value))
    value = float(value)
    return repr(value) if math.isfinite(value) else "nan"


def _tfs_header(name, value):
    if isinstance(value, str):
        return f'@ {name:<16} %s "{value}"'
    if isinstance(value, (bool, numpy.bool_, int, numpy.integer)):
        return f"@ {name:<16} %d {int(value)}"
    return f"@ {name:<16} %le {_tfs_value(value)}"
