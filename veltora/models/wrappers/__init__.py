"""veltora.models.wrappers"""
