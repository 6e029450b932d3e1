from typing import Literal

_Bytes = bytes | bytearray | memoryview

def compress(
    data: _Bytes,
    mode: Literal["binary", "ascii", 0, 1] = "binary",
    dictionary: Literal[1024, 2048, 4096] | None = None,
    level: Literal["normal", "best"] = "best",
) -> bytes: ...
def decompress(data: _Bytes, size: int) -> bytes: ...
