# Type stubs for the korrin extension module.
#
# The simulator object (`Vissim`) is the host's COM automation object and the
# vehicle table (`df_veh_infor`) a pandas DataFrame; both are typed as Any so
# that the stubs need neither the COM bridge nor pandas.

from typing import Any, Dict, Sequence, Tuple, Union

_Number = Union[int, float]

__test__: Dict[Any, Any]

def change_rate(Vissim: Any, connected_vehicles_rate: _Number) -> None: ...
def slop(cur_lane: _Number, cur_pos: _Number, lane_x: _Number, pos_y: _Number) -> float: ...
def toList(__NestedTuple: Any) -> Any: ...

class veh:
    link: Any
    Lane: Any
    No: Any
    VehType: Any
    DesLane: Any
    DesSpeed: Any
    FollowDist: Any
    LeadTargNo: Any
    LeadTargType: Any
    Pos: Any
    def __init__(self, infor_list: Sequence[Any]) -> None: ...

def follow_speed(
    vf: _Number,
    vl: _Number,
    pf: _Number,
    pl: _Number,
    max_acc: _Number,
    max_dcc: _Number,
) -> float: ...
def korrin(
    Vissim: Any,
    vehsAttributes: Sequence[Sequence[Any]],
    df_veh_infor: Any,
    cc0: Any,
) -> Tuple[Any, Union[int, float], Union[int, float]]: ...
def in_out_flow(Vissim: Any, st: Any, sim_run_number: Any) -> Tuple[Any, Any]: ...
def travel_time_detect(Vissim: Any, st: Any, sim_run_number: Any) -> Any: ...
def run_time(time: int, Vissim: Any) -> int: ...
