# One line per extension module, at its package path.
veltora_module(veltora.utils.constants SOURCES veltora/utils/constants.cpp)
veltora_module(veltora.utils.helper SOURCES veltora/utils/helper.cpp)
veltora_module(veltora.exceptions SOURCES veltora/exceptions.cpp)
veltora_module(veltora.models.base SOURCES veltora/models/base.cpp)
veltora_module(veltora.models.wrappers.sklearn SOURCES veltora/models/wrappers/sklearn.cpp)
