"""veltora.models"""
