"""veltora.dashboard"""
