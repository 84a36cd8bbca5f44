# One line per extension module, at its package path.
veltora_module(veltora.utils.constants SOURCES veltora/utils/constants.cpp)
veltora_module(veltora.utils.helper SOURCES veltora/utils/helper.cpp)
veltora_module(veltora.exceptions SOURCES veltora/exceptions.cpp)
veltora_module(veltora.data.traitledger SOURCES veltora/data/traitledger.cpp)
veltora_module(veltora.utils.results SOURCES veltora/utils/results.cpp)
veltora_module(veltora.plotvane.render.display SOURCES veltora/plotvane/render/display.cpp)
