from collections.abc import Sequence

import numpy
import numpy.typing

_Bytes = bytes | bytearray | memoryview

def encode(samples: numpy.typing.NDArray[numpy.int16] | Sequence[int]) -> bytes: ...
def decode(data: _Bytes, count: int) -> numpy.typing.NDArray[numpy.int16]: ...
