# Type stubs of the package zeplix (installed as zeplix/__init__.pyi).
from os import PathLike
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, PathLike[str]]
_Floats = Union[float, Sequence[float], npt.NDArray[np.float64]]
_FloatOrArray = Union[float, npt.NDArray[np.float64]]

CHANNELS: Tuple[str, str, str, str, str]
MAX_KB: float

class ZeplixError(Exception):
    message: str
    file: Optional[str]
    line: Optional[int]
    key: Optional[str]
    exit_status: int
    def __init__(self, message: str, file: Optional[str] = ..., line: Optional[int] = ...,
                 key: Optional[str] = ..., exit_status: int = ...) -> None: ...

class AnalysisFailed(ZeplixError):
    result: Result
    def __init__(self, result: Result) -> None: ...

class Efficiencies:
    kb: _FloatOrArray
    eta0: _FloatOrArray
    eta1: _FloatOrArray
    eta2: _FloatOrArray
    eta3: _FloatOrArray
    TDCR: _FloatOrArray
    phel: _FloatOrArray
    AB: _FloatOrArray
    BC: _FloatOrArray
    AC: _FloatOrArray
    T: _FloatOrArray
    D: _FloatOrArray
    two_tube: _FloatOrArray
    def as_dict(self) -> Dict[str, _FloatOrArray]: ...
    def __getitem__(self, name: str) -> _FloatOrArray: ...

def efficiency(nuclide: str, scintillator: Union[int, str], kb: _Floats, *, fom: Optional[_Floats] = ...,
               tdcr: Optional[_Floats] = ..., tubes: Optional[_Floats] = ..., spectrum: Optional[_Path] = ...,
               spectra: Optional[_Path] = ..., shape_factor: Optional[Sequence[float]] = ...,
               mixture: Union[Mapping[str, float], Sequence[Tuple[str, float]], None] = ...,
               stopping_power: Optional[_Path] = ..., wall_effect: Union[bool, str, None] = ...,
               quenching: Optional[str] = ..., library: _Path = ...) -> Efficiencies: ...

class Measurement:
    def __init__(self, counts: Union[npt.ArrayLike, Sequence[npt.ArrayLike], None] = ...,
                 times: Optional[_Floats] = ..., masses: Optional[_Floats] = ..., *,
                 background: Optional[npt.ArrayLike] = ..., background_time: Optional[float] = ...,
                 nuclide: str = ..., date: str = ..., description: str = ..., name: str = ...,
                 background_name: str = ..., point_values: Optional[_Floats] = ...) -> None: ...
    @classmethod
    def read(cls, sources: _Path, background: Optional[_Path] = ...) -> Measurement: ...
    @property
    def counts(self) -> List[npt.NDArray[np.float64]]: ...
    @property
    def times(self) -> npt.NDArray[np.float64]: ...
    @property
    def masses(self) -> npt.NDArray[np.float64]: ...
    @property
    def repetitions(self) -> npt.NDArray[np.int64]: ...
    @property
    def points(self) -> int: ...
    @property
    def background_counts(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def background_time(self) -> Optional[float]: ...
    @property
    def nuclide(self) -> str: ...
    @property
    def date(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def sources_text(self) -> str: ...
    @property
    def background_text(self) -> Optional[str]: ...
    @property
    def sources_path(self) -> Optional[str]: ...
    @property
    def background_path(self) -> Optional[str]: ...

def import_counter(manifest: _Path, *, sources: Optional[_Path] = ..., background: Optional[_Path] = ...,
                   overwrite: bool = ...) -> Measurement: ...

class Result:
    data: Dict[str, Any]
    exit_status: int
    failed: bool
    solution: Dict[str, Any]
    sources: List[Dict[str, Any]]
    warnings: List[Dict[str, Any]]
    measurement: Dict[str, Any]
    input: Dict[str, Any]
    trace: Dict[str, Any]
    efficiency_tables: List[Dict[str, Any]]
    report: str
    console: str
    summary: str
    messages: str
    budget: Optional[Dict[str, Any]]
    monte_carlo: Optional[Dict[str, Any]]
    activities: npt.NDArray[np.float64]
    activity_uncertainties: npt.NDArray[np.float64]
    kb: npt.NDArray[np.float64]
    passes: Dict[str, npt.NDArray[Any]]
    points: Dict[str, npt.NDArray[Any]]
    point_axes: Dict[str, Tuple[str, ...]]
    diagnostics: Dict[str, npt.NDArray[Any]]
    def to_json(self) -> str: ...
    def html(self) -> str: ...
    def write_json(self, path: _Path) -> None: ...
    def write_csv(self, folder: _Path) -> None: ...
    def write_plots(self, folder: _Path) -> None: ...
    def write_html(self, path: _Path) -> None: ...

def analyse(measurement: Measurement, nuclide: str, scintillator: Union[int, str], *, library: _Path = ...,
            kb: Optional[Sequence[float]] = ..., eta0: Optional[Sequence[float]] = ...,
            budget: Optional[_Path] = ..., monte_carlo: Optional[int] = ..., seed: Optional[int] = ...,
            threads: Optional[int] = ..., between_sources: Optional[str] = ..., mc_start: Optional[str] = ...,
            mc_search: Optional[str] = ..., spectrum: Optional[_Path] = ..., spectra: Optional[_Path] = ...,
            shape_factor: Optional[Sequence[float]] = ...,
            mixture: Union[Mapping[str, float], Sequence[Tuple[str, float]], None] = ...,
            stopping_power: Optional[_Path] = ..., wall_effect: Union[bool, str, None] = ...,
            quenching: Optional[str] = ..., print_option: Optional[int] = ..., decay_data: Optional[_Path] = ...,
            progress: Optional[Callable[[Dict[str, int]], None]] = ...,
            check: bool = ...) -> Result: ...
