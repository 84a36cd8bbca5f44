"""veltora.data.utils"""
