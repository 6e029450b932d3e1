"""Read, decode and build datlib archives.

An archive is an index file (a header and a table of 80-byte entries sorted by
name) and a data file holding each item's stored bytes. Items come back as the
host would get them: "PKZP" streams expanded, "ADPC" sound as 16-bit PCM, BMP
images as packed DIBs, everything else as stored.
"""

from ._datlib import ArchiveError
from . import adpcm, dcl

__all__ = ["ArchiveError", "adpcm", "dcl"]
__version__ = "0.1.0"
