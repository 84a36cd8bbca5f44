"""veltora.plotvane"""
