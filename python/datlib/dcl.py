"""DCL streams, the form of "PKZP" items: compress and expand whole buffers."""

from ._datlib import dcl as _dcl

compress = _dcl.compress
decompress = _dcl.decompress

__all__ = ["compress", "decompress"]
