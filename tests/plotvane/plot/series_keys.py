"""The keyword lists every chart series shares: the keys the series base takes (COMMON) with the defaults the
series hand over for them, and parameters 1 to 46 of the cartesian-style series (LEADING), in parameter order."""

COMMON = ["type_", "id_", "name_", "colorBy", "xAxisIndex", "yAxisIndex", "polarIndex", "blur", "legendHoverLink",
          "stack", "stackStrategy", "cursor", "clip", "label", "labelLine", "labelLayout", "itemStyle", "lineStyle",
          "areaStyle", "emphasis", "select", "selectedMode", "sampling", "dimensions", "encode", "seriesLayoutBy",
          "datasetIndex", "dataGroupId", "data", "markPoint", "markArea", "markLine", "z", "zlevel", "silent",
          "animation", "animationThreshold", "animationDelay", "animationDuration", "animationEasing",
          "animationDelayUpdate", "animationDurationUpdate", "animationEasingUpdate", "universalTransition",
          "tooltip", "color"]
COMMON_DEFAULTS = {"colorBy": "series", "legendHoverLink": True, "stackStrategy": "samesign", "cursor": "pointer",
                   "clip": True, "seriesLayoutBy": "column", "z": 2, "animation": True, "animationThreshold": 2000,
                   "animationDuration": 1000, "animationDurationUpdate": 300, "animationEasingUpdate": "cubicOut"}
LEADING = ["type_", "id_", "name_", "colorBy", "coordinateSystem", "xAxisIndex", "yAxisIndex", "polarIndex",
           "legendHoverLink", "stack", "stackStrategy", "cursor", "clip", "label", "labelLine", "labelLayout",
           "itemStyle", "lineStyle", "areaStyle", "emphasis", "blur", "select", "selectedMode", "sampling",
           "dimensions", "encode", "seriesLayoutBy", "datasetIndex", "dataGroupId", "data", "markPoint", "markLine",
           "markArea", "zlevel", "z", "silent", "animation", "animationThreshold", "animationDuration",
           "animationEasing", "animationDelay", "animationDurationUpdate", "animationEasingUpdate",
           "animationDelayUpdate", "universalTransition", "tooltip"]
