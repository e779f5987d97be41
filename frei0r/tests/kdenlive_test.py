"""Checks the Kdenlive transition file: well-formed XML for frei0r.quor whose
parameter names are, in order, the parameters quor.so registers (melt command
lines and saved Kdenlive projects rely on those names)."""
import ctypes
import sys
import xml.etree.ElementTree as ET


class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]


class PluginInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p),
                ("plugin_type", ctypes.c_int), ("color_model", ctypes.c_int),
                ("frei0r_version", ctypes.c_int), ("major_version", ctypes.c_int),
                ("minor_version", ctypes.c_int), ("num_params", ctypes.c_int),
                ("explanation", ctypes.c_char_p)]


def main(xml_path, so_path):
    root = ET.parse(xml_path).getroot()
    failures = []
    if root.tag != "transition" or root.get("tag") != "frei0r.quor" or root.get("id") != "frei0r.quor":
        failures.append("root is not <transition tag=\"frei0r.quor\" id=\"frei0r.quor\">")
    names = [p.get("name") for p in root.findall("parameter")]

    lib = ctypes.CDLL(so_path)
    if lib.f0r_init() != 1:
        failures.append("f0r_init failed")
    info = PluginInfo()
    lib.f0r_get_plugin_info(ctypes.byref(info))
    registered = []
    for i in range(info.num_params):
        p = ParamInfo()
        lib.f0r_get_param_info(ctypes.byref(p), i)
        registered.append(p.name.decode())
    lib.f0r_deinit()

    if names != registered:
        failures.append("parameter names differ:\n  file:  %s\n  mixer: %s" % (names, registered))
    preset = [p for p in root.findall("parameter") if p.get("name") == "Preset"]
    if not preset or preset[0].get("default") != "auto":
        failures.append("\"Preset\" must default to auto")
    for p in root.findall("parameter"):
        if p.findtext("name") is None:
            failures.append("parameter %s has no <name>" % p.get("name"))
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
