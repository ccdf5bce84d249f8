"""ostrel: execution profiles of a tiled many-core processor as pandas DataFrames.

    import ostrel
    profile = ostrel.load("profile.json")           # or ostrel.generate(tiles=16, samples=200)
    answer = profile.query(group_by="tile", samples=5)
    answer.groups                                   # what `ostrel query` prints, as a DataFrame
    profile.samples()                               # one row per sample
    profile.select_samples(kernel="gemm", limit=10) # the longest samples, as `ostrel samples`
    profile.roles(kind="exchange", group_by="kind") # exchange role cycles per group
    profile.timeline()                              # the timeline, drawn with matplotlib

``ostrel.fleet`` asks the same of many profile files at once, in-process or on a Dask cluster.

Refused input raises ``ostrel.Error`` (a ``ValueError``) with the message the ``ostrel``
command prints after its "ostrel: "; a file that cannot be read or written raises ``OSError``.
"""

from ostrel import _core, fleet
from ostrel._calibration import CalibrationDatabase, calibrate, load_calibration
from ostrel._profile import Profile, QueryResult, generate, load

Error = _core.Error
Error.__module__ = "ostrel"
Error.__doc__ = (
    "An input that ostrel refuses, with the message the ostrel command prints for it "
    "(without its 'ostrel: ' prefix). A ValueError."
)

__version__: str = _core.__version__

__all__ = [
    "CalibrationDatabase",
    "Error",
    "Profile",
    "QueryResult",
    "calibrate",
    "fleet",
    "generate",
    "load",
    "load_calibration",
]
