"""veltora.data.exploration"""
