"""veltora.utils"""
