"""veltora.models.wrappers.builtin"""
