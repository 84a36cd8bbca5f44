# One line per extension module, at its package path.
veltora_module(veltora.utils.constants SOURCES veltora/utils/constants.cpp)
veltora_module(veltora.utils.helper SOURCES veltora/utils/helper.cpp)
veltora_module(veltora.exceptions SOURCES veltora/exceptions.cpp)
veltora_module(veltora.factsheet.interpret.fanova.base SOURCES veltora/factsheet/interpret/fanova/base.cpp)
veltora_module(veltora.factsheet.interpret.fanova.tree_ensemble SOURCES veltora/factsheet/interpret/fanova/tree_ensemble.cpp)
veltora_module(veltora.models.wrappers.builtin.effectlayer SOURCES veltora/models/wrappers/builtin/effectlayer.cpp)
