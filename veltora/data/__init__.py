"""veltora.data"""
