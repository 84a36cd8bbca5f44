"""veltora.plotvane.calculation"""
