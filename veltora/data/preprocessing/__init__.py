"""veltora.data.preprocessing"""
