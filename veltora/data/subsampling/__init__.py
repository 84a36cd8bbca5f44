"""veltora.data.subsampling"""
