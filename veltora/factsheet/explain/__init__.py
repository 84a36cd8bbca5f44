"""veltora.factsheet.explain"""
