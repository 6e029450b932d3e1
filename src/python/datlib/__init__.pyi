from . import adpcm as adpcm, dcl as dcl

__version__: str

class ArchiveError(Exception):
    kind: str
    path: str | None
    entry: str | None
    errno: int | None
