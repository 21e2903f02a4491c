# Run inside gdb attached to a running gl-vo (gdb -batch -p PID -x this):
# reads the program's live state and prints it as one JSON line after the
# marker "E2E-STATE ". Only reads memory; the process goes on untouched
# once gdb detaches.
#
# Set the convenience variable $e2e_alert to 1 (-iex 'set $e2e_alert = 1')
# to also read the alert that the main thread is showing, if any.
import json

import gdb


def fields(value):
    return [f for f in value.type.strip_typedefs().fields() if hasattr(f, "bitpos")]


def scalar(value):
    # Steps through std::atomic and its bases down to the stored value.
    while value.type.strip_typedefs().code == gdb.TYPE_CODE_STRUCT:
        value = value[fields(value)[0]]
    return value


def string(value):
    return value["_M_dataplus"]["_M_p"].string()


def vector(value):
    impl = value["_M_impl"]
    start, finish = impl["_M_start"], impl["_M_finish"]
    return [(start + i).dereference() for i in range(int(finish - start))]


def rect(value):
    return [float(value[name]) for name in ("left", "top", "right", "bottom")]


def menu(menu_ptr):
    entries = []
    for item_ptr in vector(menu_ptr.dereference()["items_"]):
        item = item_ptr.dereference()
        entry = {"label": string(item["label_"]), "marked": bool(scalar(item["marked_"]))}
        if int(item["submenu_"]) != 0:
            entry["submenu"] = menu(item["submenu_"])
        entries.append(entry)
    return entries


def alert():
    # The alert's Go() runs in the main thread, under the backend's RunAlert().
    gdb.execute("thread 1", to_string=True)
    frame = gdb.newest_frame()
    while frame is not None:
        if frame.name() and "RunAlert" in frame.name():
            value = frame.read_var("alert")
            return {
                "title": string(value["title_"]),
                "text": string(value["text_"]),
                "buttons": [string(b) for b in vector(value["buttons_"])],
            }
        frame = frame.older()
    return None


def main():
    app = gdb.parse_and_eval("(voApp*)be_app")
    state = {}
    if int(app) != 0 and int(app["win"]) != 0:
        win = app["win"].dereference()
        view = win["view"].dereference()
        state["spin"] = {axis: float(scalar(view[axis + "Spin"])) for axis in "xyz"}
        state["view_frame"] = rect(view["frame_"])
        bar = win["key_menu_bar_"]
        if int(bar) != 0:
            state["menubar_frame"] = rect(bar.dereference()["frame_"])
            state["menus"] = menu(bar)
    if int(gdb.parse_and_eval("$e2e_alert")) == 1:
        state["alert"] = alert()
    print("E2E-STATE " + json.dumps(state))


main()
