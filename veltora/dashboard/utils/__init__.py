"""veltora.dashboard.utils"""
