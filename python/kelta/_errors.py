"""The exceptions of kelta: every failure is a kelta.Error, sorted by kind."""


class Error(Exception):
    """A failure as the program reports it.

    message: what went wrong; caption: the program's caption for it (such as "Close Error");
    line, column: where in the lattice text the analysis stopped (1-based, 0: nowhere).
    """

    def __init__(self, message, caption="", line=0, column=0):
        super().__init__(message, caption, line, column)
        self.message = message
        self.caption = caption
        self.line = line
        self.column = column

    def __str__(self):
        text = f"{self.caption}: {self.message}" if self.caption else self.message
        if self.line:
            text += f" (line {self.line}" + (f", column {self.column})" if self.column else ")")
        return text


class ArgumentError(Error, ValueError):
    """An argument the call cannot take: also a ValueError."""


class MissingBlockError(Error):
    """The lattice text lacks a block the call reads (TrajParamBlock, BetaFitBlock, ...)."""


class CloseError(Error):
    """No periodic solution, or no closed orbit, could be found."""


class AnalysisError(Error):
    """The lattice text does not analyse; line and column point at the fault."""
