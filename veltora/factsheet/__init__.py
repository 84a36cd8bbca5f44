"""veltora.factsheet"""
