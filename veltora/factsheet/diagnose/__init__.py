"""veltora.factsheet.diagnose"""
