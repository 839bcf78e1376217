"""Plain-Python version of the main control step, used as a test oracle.

``korrin(Vissim, vehsAttributes, df_veh_infor, cc0)`` runs the same stages
as the compiled module, one statement at a time: it sorts and splits the
vehicle table, finds the platoons of connected vehicles, builds the vehicle
records and the neighbour maps, runs the left and the right lane-change
pass and writes the advised speeds.  It reads the table cell by cell through
the data-frame operations and walks the simulator path afresh for every
access.  ``veh`` and ``follow_speed`` are looked up as globals of this module
at each use, so rebinding ``reference.veh`` or ``reference.follow_speed``
changes what the step calls.

No effort is made to be fast: the neighbour search walks the table one
position at a time.
"""


class veh(object):
    """One vehicle attribute row as a record."""

    def __init__(self, infor_list):
        self.link = int(infor_list[0].split("-")[0])
        self.Lane = int(infor_list[0].split("-")[1])
        self.No = infor_list[1]
        self.VehType = infor_list[2]
        self.DesLane = infor_list[3]
        self.DesSpeed = infor_list[4]
        self.FollowDist = infor_list[5]
        self.LeadTargNo = infor_list[6]
        self.LeadTargType = infor_list[7]
        self.Pos = infor_list[8]


def follow_speed(vf, vl, pf, pl, max_acc, max_dcc):
    """Advised speed (km/h) of the vehicle at pl behind the one at pf."""
    disired_speed = 30
    vl = (vl * 1000) / 3600
    vf = (vf * 1000) / 3600
    up = (1.2 + 0.5 * vl) + (vl * (vl - vf)) / (2 * (max_acc * max_dcc) ** 0.5)
    lower = (pf - pl) - 4
    v_update = 2 * ((1 - (vl / disired_speed) ** 4) - (up / lower) ** 2) + vl
    return (v_update * 3600) / 1000


def korrin(Vissim, vehsAttributes, df_veh_infor, cc0):
    """One control step; returns (Vissim, intensity, intensity_more_2veh)."""
    # -- table preparation ------------------------------------------------
    comm_veh_type = "100"
    conn_veh_type = "630"
    df_veh_infor = df_veh_infor.sort_values(by=["Pos", "Link"], ascending=True)
    df_1 = df_veh_infor[df_veh_infor["Lane"] == "1"]
    df_2 = df_veh_infor[df_veh_infor["Lane"] == "2"]
    vehs_in_1_lane = df_1["VehType"].tolist()
    vehs_in_2_lane = df_2["VehType"].tolist()
    veh_no_lane_1 = df_1["No"].tolist()
    veh_no_lane_2 = df_2["No"].tolist()
    # An empty lane fails here with "list index out of range".
    veh_no_lane_1[0]
    veh_no_lane_2[0]

    # -- platoons ---------------------------------------------------------
    n = 0
    n_index = 1
    p = 1
    con_vehs_length = {}
    car_follow = {}
    car_follow_list = []
    car_list = []

    # lane 1, front to back
    for k in range(len(vehs_in_1_lane) - 1, -1, -1):
        veh_lane = vehs_in_1_lane[k]
        if veh_lane == conn_veh_type:
            n = n + 1
            con_vehs_length[n_index] = n
            p = n_index
            car_list.append(veh_no_lane_1[k])
        else:
            n_index = p + 1
            n = 0
            car_follow_list.append(car_list)
            car_list = []
    if vehs_in_1_lane[0] == conn_veh_type:
        n_index = p + 1
        n = 0
        car_follow_list.append(car_list)
        car_list = []

    n = 0
    n_index = n_index + 100
    p = n_index

    # lane 2, front to back
    for k in range(len(vehs_in_2_lane) - 1, -1, -1):
        veh_lane = vehs_in_2_lane[k]
        if veh_lane == conn_veh_type:
            n = n + 1
            con_vehs_length[n_index] = n
            p = n_index
            car_list.append(veh_no_lane_2[k])
        else:
            n_index = p + 1
            n = 0
            car_follow_list.append(car_list)
            car_list = []
    if vehs_in_2_lane[0] == conn_veh_type:
        n_index = p + 1
        n = 0
        car_follow_list.append(car_list)
        car_list = []

    for platoon in car_follow_list:
        if len(platoon) > 0:
            car_follow[platoon[0]] = platoon

    intensity = 0
    intensity_more_2veh = 0
    for length in con_vehs_length.values():
        if length > 1:
            intensity_more_2veh = intensity_more_2veh + 1
    if len(con_vehs_length) > 0:
        m = len(con_vehs_length)
        intensity = sum(con_vehs_length.values()) / m
        intensity_more_2veh = intensity_more_2veh / m

    # -- records and neighbours ------------------------------------------
    index_veh = {}
    vehicle_front = {}
    for i in range(len(vehsAttributes)):
        vehicle = veh(vehsAttributes[i])
        index_veh[vehicle.No] = vehicle
        if vehicle.LeadTargNo is not None:
            vehicle_front[vehicle.No] = vehicle.LeadTargNo

    sort_index = df_veh_infor.index.tolist()
    sort_no = df_veh_infor["No"].tolist()
    no_index = {}
    for k in range(len(sort_no)):
        no_index[sort_no[k]] = sort_index[k]

    right_later = {}
    left_later = {}
    right_front = {}
    left_front = {}
    N = len(sort_index)
    for i in range(N - 1, 0, -1):
        veh_0 = sort_index[i]
        veh_0_no = df_veh_infor["No"][veh_0]
        L0 = int(df_veh_infor["Lane"][veh_0])

        # nearest vehicle behind on another lane
        flag = i - 1
        while int(df_veh_infor["Lane"][sort_index[flag]]) == L0 and flag > 0:
            flag = flag - 1
        veh_1 = sort_index[flag]
        veh_down_no = df_veh_infor["No"][veh_1]
        L1 = int(df_veh_infor["Lane"][veh_1])
        if L0 > L1:
            right_later[veh_0_no] = veh_down_no
        elif L0 < L1:
            left_later[veh_0_no] = veh_down_no

        # nearest vehicle ahead on another lane
        flag_up = i + 1 if i + 1 < N - 1 else N - 1
        while int(df_veh_infor["Lane"][sort_index[flag_up]]) == L0 \
                and flag_up < N - 1:
            flag_up = flag_up + 1
        veh_1 = sort_index[flag_up]
        veh_up_no = df_veh_infor["No"][veh_1]
        L1 = int(df_veh_infor["Lane"][veh_1])
        if L0 > L1:
            right_front[veh_0_no] = veh_up_no
        elif L0 < L1:
            left_front[veh_0_no] = veh_up_no

    # -- left lane change -------------------------------------------------
    no_left = []
    for first_car in car_follow:
        veh_no = first_car
        try:
            vehicle_front[veh_no]
            left_later_no = int(left_later[veh_no])
            left_front_no = int(left_front[veh_no])
            index_veh[left_later_no]
            index_veh[left_front_no]
            cu_veh = index_veh[veh_no]
            cur_dis = cu_veh.FollowDist
            left_later_safety_dis = Vissim.Net.Vehicles.ItemByKey(
                left_later_no).AttValue("SafeDist")
            left_front_no_index = no_index[left_front_no]
            veh_no_index = no_index[veh_no]
            left_later_no_index = no_index[left_later_no]
            d2 = df_veh_infor["Pos"][left_front_no_index] \
                - df_veh_infor["Pos"][veh_no_index]
            d3 = df_veh_infor["Pos"][veh_no_index] \
                - df_veh_infor["Pos"][left_later_no_index]
            if cur_dis < d2 and d3 > left_later_safety_dis:
                car_n = 0
                while car_n < len(car_follow[veh_no]):
                    now_car_no = car_follow[veh_no][car_n]
                    index_veh[now_car_no]
                    between_dis = df_veh_infor["Pos"][veh_no_index] \
                        - df_veh_infor["Pos"][no_index[now_car_no]]
                    if between_dis <= d3 - left_later_safety_dis:
                        Vissim.Net.Vehicles.ItemByKey(now_car_no).SetAttValue(
                            "DesLane", int(cu_veh.Lane) + 1)
                        Vissim.Net.Vehicles.ItemByKey(now_car_no).SetAttValue(
                            "Color1", 210)
                        Vissim.Net.Vehicles.ItemByKey(now_car_no).SetAttValue(
                            "Color2", 210)
                        Vissim.Net.Vehicles.ItemByKey(now_car_no).SetAttValue(
                            "Color3", 210)
                        Vissim.Net.Vehicles.ItemByKey(now_car_no).SetAttValue(
                            "Color4", 210)
                        car_n = car_n + 1
                        print("LLLLLLLLLLLLLL")
                    else:
                        print("update++++++++")
                        print(car_follow[veh_no])
                        car_follow[veh_no] = car_follow[veh_no][car_n:]
                        print(car_follow[veh_no])
                        print("update-------")
                        car_n = len(car_follow[veh_no])
        except KeyError:
            no_left.append(veh_no)
            continue
        print("The number of not left_later or left_front is :::")
        print(no_left)

    # -- right lane change ------------------------------------------------
    no_right = []
    for first_car in car_follow:
        veh_no = first_car
        try:
            vehicle_front[veh_no]
            right_later_no = int(right_later[veh_no])
            right_front_no = int(right_front[veh_no])
            index_veh[right_later_no]
            index_veh[right_front_no]
            cu_veh = index_veh[veh_no]
            cur_dis = cu_veh.FollowDist
            right_later_safety_dis = Vissim.Net.Vehicles.ItemByKey(
                right_later_no).AttValue("SafeDist")
            right_front_no_index = no_index[right_front_no]
            veh_no_index = no_index[veh_no]
            right_later_no_index = no_index[right_later_no]
            d2 = df_veh_infor["Pos"][right_front_no_index] \
                - df_veh_infor["Pos"][veh_no_index]
            d3 = df_veh_infor["Pos"][veh_no_index] \
                - df_veh_infor["Pos"][right_later_no_index]
            if cur_dis < d2 and d3 > right_later_safety_dis:
                car_n = 0
                while car_n < len(car_follow[veh_no]):
                    now_car_no = car_follow[veh_no][car_n]
                    index_veh[now_car_no]
                    between_dis = df_veh_infor["Pos"][veh_no_index] \
                        - df_veh_infor["Pos"][no_index[now_car_no]]
                    if between_dis <= d3 - right_later_safety_dis:
                        Vissim.Net.Vehicles.ItemByKey(now_car_no).SetAttValue(
                            "DesLane", int(cu_veh.Lane) - 1)
                        Vissim.Net.Vehicles.ItemByKey(now_car_no).SetAttValue(
                            "Color1", 210)
                        Vissim.Net.Vehicles.ItemByKey(now_car_no).SetAttValue(
                            "Color2", 210)
                        Vissim.Net.Vehicles.ItemByKey(now_car_no).SetAttValue(
                            "Color3", 210)
                        Vissim.Net.Vehicles.ItemByKey(now_car_no).SetAttValue(
                            "Color4", 210)
                        car_n = car_n + 1
                        print("RRRRRRRRRRRRRR")
                    else:
                        print("update++++++++")
                        print(car_follow[veh_no])
                        car_follow[veh_no] = car_follow[veh_no][car_n:]
                        print(car_follow[veh_no])
                        print("update-------")
                        car_n = len(car_follow[veh_no])
        except KeyError:
            no_right.append(veh_no)
            continue
        print("The number of not right_later or right_front is :::")
        print(no_right)

    # -- speed advice -----------------------------------------------------
    max_acc = 3.5
    max_dcc = 8.5
    first_car_in_link = False
    for first_car in car_follow:
        if len(car_follow[first_car]) == 0:
            continue
        for veh_no in car_follow[first_car]:
            try:
                fr_veh_no = vehicle_front[veh_no]
                front_index = no_index[fr_veh_no]
            except KeyError:
                first_car_in_link = True
            safety_dis = Vissim.Net.Vehicles.ItemByKey(veh_no).AttValue(
                "SafeDist")
            cu_veh = index_veh[veh_no]
            cur_dis = cu_veh.FollowDist
            cur_speed = Vissim.Net.Vehicles.ItemByKey(veh_no).AttValue("Speed")
            cur_index = no_index[veh_no]
            cur_pos = df_veh_infor["Pos"][cur_index]
            if not first_car_in_link:
                front_speed = Vissim.Net.Vehicles.ItemByKey(
                    fr_veh_no).AttValue("Speed")
                front_pos = df_veh_infor["Pos"][front_index]
            else:
                front_speed = 100
                front_pos = 10000
                first_car_in_link = False
            if cur_dis > safety_dis:
                advise_speed = follow_speed(front_speed, cur_speed, front_pos,
                                            cur_pos, max_acc, max_dcc)
                if advise_speed > 0:
                    pass
                else:
                    advise_speed = 0
                Vissim.Net.Vehicles.ItemByKey(veh_no).SetAttValue(
                    "Speed", advise_speed)
                print("........speed_add:" + str(
                    Vissim.Net.Vehicles.ItemByKey(veh_no).AttValue("Speed")
                    - cur_speed))

    return (Vissim, intensity, intensity_more_2veh)
