"""The archive's ADPCM sound form ("ADPC" items).

4-bit IMA ADPCM, high nibble first, no header; the predictor starts at zero
for every item and the last 16 stored bytes are not decoded.
"""

from ._datlib import adpcm as _adpcm

encode = _adpcm.encode
decode = _adpcm.decode

__all__ = ["encode", "decode"]
