"""veltora.factsheet.compare"""
